#pragma once
#include <QIcon>
#include <QPoint>
#include <QPushButton>
#include <QSize>

#include "app/icon_caption.h"

namespace proshivon {

// Where the caption of an IconButton starts (see iconCaptionPosition).
inline QPoint captionPosition(int right, int bottom, int w, int h, bool hasIcon, QSize iconSize,
                              QPoint iconOffset) {
  const CaptionPoint p = iconCaptionPosition(right, bottom, w, h, hasIcon, iconSize.width(), iconOffset.x());
  return {p.x, p.y};
}

// A flat push button that shows an icon at a fixed offset from its top-left
// corner and its caption centred in the space to the right of the icon. No
// focus rectangle and no default-button frame. Like any push button it takes
// Enter while it has the focus; the second click of a double-click is not a
// second press.
class IconButton : public QPushButton {
  Q_OBJECT

 public:
  explicit IconButton(QWidget* parent = nullptr);

  // iconId 0 (a null icon) means no icon; the caption is then centred.
  void setIconResource(const QString& resource);
  void setIconPixels(QSize size);
  void setIconOffset(QPoint offset);

  QSize iconPixels() const { return iconSize_; }
  QPoint iconOffset() const { return iconOffset_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QString iconResource_;
  QSize iconSize_{18, 18};
  QPoint iconOffset_{2, 2};
};

}  // namespace proshivon
