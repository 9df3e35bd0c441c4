#pragma once
#include <QFont>
#include <QFontMetricsF>
#include <QRect>
#include <QSize>
#include <QString>

namespace proshivon {

// Dialog units of a font: across, a quarter of its average character width;
// down, an eighth of its character height. The window and the About box are
// laid out in them, so both keep their proportions whatever the font.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    const QFontMetricsF fm(font);
    baseX_ =
        fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
    baseY_ = fm.height();
  }

  int x(int units) const { return static_cast<int>(units * baseX_ / 4.0 + 0.5); }
  int y(int units) const { return static_cast<int>(units * baseY_ / 8.0 + 0.5); }
  QRect rect(int left, int top, int width, int height) const {
    return {x(left), y(top), x(width), y(height)};
  }
  QSize size(int width, int height) const { return {x(width), y(height)}; }

 private:
  double baseX_ = 6;
  double baseY_ = 13;
};

}  // namespace proshivon
