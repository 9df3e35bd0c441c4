#pragma once
#include <QIcon>
#include <QPoint>
#include <QPushButton>
#include <QSize>

namespace proshivon {

// Where the caption of an IconButton starts, for a button rectangle from
// (0, 0) to (right, bottom) and a caption of width w and height h. With an
// icon the caption is centred in the strip right of the icon; each halving
// truncates toward zero on its own (so a caption may sit a pixel left of the
// exact centre, the same pixel on every platform).
inline QPoint captionPosition(int right, int bottom, int w, int h, bool hasIcon, QSize iconSize,
                              QPoint iconOffset) {
  if (!hasIcon) return {(right - w) / 2, (bottom - h) / 2};
  const int x = (right - iconOffset.x() - iconSize.width()) / 2 - w / 2 + iconOffset.x() + iconSize.width();
  return {x, bottom / 2 - h / 2};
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
