// Draws the window's pictures and icons into resources/ at 1x and 2x, so they
// stay crisp on high-DPI screens. Run by hand when the artwork changes:
//   build/bin/proshivon-draw-resources resources
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

void save(const QImage& image, const QString& path) {
  // qFatal ends the run, so a file that cannot be written, for instance into a missing pictures or
  // icons directory, never passes unnoticed.
  if (!image.save(path)) qFatal("cannot write %s", qPrintable(path));
}

// A word in coloured letters with a dark outline, centred on a transparent
// 152 x 36 field: the dialog's own grey shows through.
QImage statePicture(const QString& word, const QColor& colour, int scale) {
  QImage image(152 * scale, 36 * scale, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // This is the blank picture: an empty word leaves the field wholly transparent.
  if (word.isEmpty()) return image;
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Drawing is in 152 x 36 units, so scale 2 gives the @2x picture with the same layout.
  p.scale(scale, scale);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setBold(true);
  font.setPixelSize(24);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  QPainterPath path;
  path.addText(0, 0, font, word);
  const QRectF box = path.boundingRect();
  // Words wider than 140 units shrink to fit, leaving 6 on each side; narrower ones are never
  // enlarged.
  const qreal fit = std::min(1.0, 140.0 / box.width());
  QTransform t;
  // Moves the text box's centre, after scaling, onto the field's centre (76, 18).
  t.translate(76 - box.center().x() * fit, 18 - box.center().y() * fit);
  t.scale(fit, fit);
  path = t.map(path);
  p.setPen(QPen(QColor(20, 20, 20), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(colour);
  p.drawPath(path);
  return image;
}

QImage lamp(bool lit, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Drawn in a 32-unit square, so 32 and 64 pixels share one layout.
  const qreal s = size / 32.0;
  p.scale(s, s);
  // The gradient centre sits up and left of the spot's centre (16, 16), which gives the spot a
  // highlight.
  QRadialGradient g(QPointF(13, 12), 12);
  g.setColorAt(0, lit ? QColor(255, 200, 200) : QColor(220, 220, 220));
  g.setColorAt(0.5, lit ? QColor(240, 20, 20) : QColor(130, 130, 130));
  g.setColorAt(1, lit ? QColor(140, 0, 0) : QColor(70, 70, 70));
  p.setPen(QPen(QColor(40, 40, 40), 1.2));
  p.setBrush(g);
  p.drawEllipse(QPointF(16, 16), 9, 9);
  return image;
}

// A chip with a downward arrow: firmware going in.
QImage appIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size / 32.0;
  p.scale(s, s);
  p.setPen(QPen(QColor(60, 60, 60), 1.5));
  // Four pins at x 9, 14, 19 and 24, above and below the body that spans y 12 to 28.
  for (int i = 0; i < 4; ++i) {
    p.drawLine(QPointF(9 + i * 5, 12), QPointF(9 + i * 5, 8));
    p.drawLine(QPointF(9 + i * 5, 28), QPointF(9 + i * 5, 31));
  }
  p.setBrush(QColor(40, 60, 90));
  p.setPen(QPen(QColor(20, 30, 50), 1));
  p.drawRoundedRect(QRectF(5, 12, 22, 16), 2, 2);
  p.setBrush(QColor(255, 200, 0));
  p.setPen(QPen(QColor(120, 80, 0), 1));
  QPainterPath arrow;
  // The arrow points down from the top edge to y 16, over the body's upper part.
  arrow.moveTo(13, 1);
  arrow.lineTo(19, 1);
  arrow.lineTo(19, 8);
  arrow.lineTo(23, 8);
  arrow.lineTo(16, 16);
  arrow.lineTo(9, 8);
  arrow.lineTo(13, 8);
  arrow.closeSubpath();
  p.drawPath(arrow);
  p.setPen(QColor(230, 230, 230));
  p.setFont(QFont(QStringLiteral("DejaVu Sans"), 5, QFont::Bold));
  p.drawText(QRectF(5, 18, 22, 10), Qt::AlignCenter, QStringLiteral("КЭ-7"));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  // Set before the application is built, so no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // The output root is the first argument, or resources under the working directory.
  const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("resources"));
  const struct {
    const char* name;
    const char* word;
    QColor colour;
  } pictures[] = {
      {"blank", "", QColor()},
      {"loading", "LOADING", QColor(0, 220, 230)},
      {"completed", "COMPLETED", QColor(255, 230, 0)},
      {"error", "ERROR", QColor(235, 20, 20)},
      {"attention", "ATTENTION", QColor(230, 0, 230)},
      {"ready", "READY", QColor(255, 230, 0)},
  };
  // Each picture is saved at 1x and 2x, as pictures/<name>.png and <name>@2x.png.
  for (const auto& pic : pictures) {
    const QString base = out.filePath(QStringLiteral("pictures/%1").arg(QLatin1String(pic.name)));
    save(statePicture(QString::fromLatin1(pic.word), pic.colour, 1), base + ".png");
    save(statePicture(QString::fromLatin1(pic.word), pic.colour, 2), base + "@2x.png");
  }
  for (bool lit : {true, false}) {
    const QString base =
        out.filePath(lit ? QStringLiteral("icons/lamp-lit") : QStringLiteral("icons/lamp-unlit"));
    save(lamp(lit, 32), base + ".png");
    save(lamp(lit, 64), base + "@2x.png");
  }
  // The app icon is drawn at each size rather than scaled, and saved as icons/app-<size>.png.
  for (int size : {16, 32, 64, 128})
    save(appIcon(size), out.filePath(QStringLiteral("icons/app-%1.png").arg(size)));
  return 0;
}
