#include "app/icon_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace proshivon {

IconButton::IconButton(QWidget* parent) : QPushButton(parent) {
  setFocusPolicy(Qt::TabFocus);
  // Enter on the focused button presses it rather than the dialog's default.
  setAutoDefault(true);
}

void IconButton::setIconResource(const QString& resource) {
  iconResource_ = resource;
  update();
}

void IconButton::setIconPixels(QSize size) {
  iconSize_ = size;
  update();
}

void IconButton::setIconOffset(QPoint offset) {
  iconOffset_ = offset;
  update();
}

void IconButton::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  // The face: pushed or normal; no focus rectangle, no default frame.
  QStyleOptionButton face;
  initStyleOption(&face);
  face.state &= ~QStyle::State_HasFocus;
  face.features &= ~(QStyleOptionButton::DefaultButton | QStyleOptionButton::AutoDefaultButton);
  face.text.clear();
  face.icon = QIcon();
  p.drawControl(QStyle::CE_PushButtonBevel, face);

  const QFontMetrics fm = fontMetrics();
  const QString caption = text();
  const int w = fm.horizontalAdvance(caption);
  const int h = fm.height();
  const QRect r = rect();
  const bool hasIcon = !iconResource_.isEmpty();
  // Keeps its place when pressed; only the face changes.
  const QPoint at = captionPosition(r.right() + 1, r.bottom() + 1, w, h, hasIcon, iconSize_, iconOffset_);

  if (hasIcon) {
    const QIcon icon(iconResource_);
    if (!icon.isNull()) {
      const QRect target(QPoint(r.left() + iconOffset_.x(), r.top() + iconOffset_.y()), iconSize_);
      icon.paint(&p, target, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    }
  }
  const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
  p.setPen(palette().color(group, QPalette::ButtonText));
  p.drawText(QRect(at, QSize(w, h)), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, caption);
}

void IconButton::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second click of a double-click is no press: on a button that starts
  // and stops something, it would undo the first. The release that follows
  // finds the button up and clicks nothing.
  event->accept();
}

}  // namespace proshivon
