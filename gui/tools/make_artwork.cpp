// Draws the graphical program's raster artwork (logos, splash screen, program icons) into a
// folder. The images in gui/images were made with it; run it again after changing the design:
//   cmake --build <build> --target mirovell_artwork && <build>/gui/mirovell_artwork gui/images
// The vector images (Info.svg, Next.svg, Previous.svg) are written by hand.
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtEndian>

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const QColor kvBlue("#58A3B3");
const QColor kvDeepBlue("#2E6673");
const QColor kvGray("#3b3e40");
const QColor kvAlmostBlack("#040404");

enum class Variant { Transparent, Black, Color };

// The mark: a hexagon (the outline of a solid element seen along its diagonal) holding an "M"
// drawn as a strip of mesh edges with its nodes.
QPainterPath hexagon(QPointF c, double r) {
  QPainterPath p;
  for (int i = 0; i < 6; ++i) {
    // Starting at -90 degrees puts the first corner straight above the centre, since y grows
    // downwards; i = 1 gives -30 degrees, the upper right corner, and so on clockwise.
    const double a = M_PI / 180.0 * (60.0 * i - 90.0);
    const QPointF v(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    i == 0 ? p.moveTo(v) : p.lineTo(v);
  }
  // Closing adds the sixth edge and joins it to the first corner, so a stroked outline has no open
  // ends there.
  p.closeSubpath();
  return p;
}

void drawMark(QPainter& g, QRectF box, Variant variant) {
  // All measures below are in units of a 500-wide design and scaled by s; a 250 pixel box gives s
  // = 0.5. Only the width sets the scale, so the box has to be square.
  const double s = box.width() / 500.0;
  const QPointF c = box.center();
  // Paired with the restore at the end, so the caller's pen, brush and render hints survive;
  // splash goes on painting with the same painter.
  g.save();
  g.setRenderHint(QPainter::Antialiasing);
  const QPainterPath hex = hexagon(c, 235 * s);

  QColor line;
  QColor node;
  switch (variant) {
    case Variant::Transparent:
      g.setPen(QPen(Qt::white, 18 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      g.setBrush(Qt::NoBrush);
      // The pen is centred on its path: radius 222 plus half of 18 reaches 231, just inside the
      // 235 of the filled variants.
      g.drawPath(hexagon(c, 222 * s));
      line = Qt::white;
      node = Qt::white;
      break;
    case Variant::Black: {
      QLinearGradient fill(box.topLeft(), box.bottomRight());
      fill.setColorAt(0, kvGray);
      fill.setColorAt(1, kvAlmostBlack);
      g.setPen(Qt::NoPen);
      g.setBrush(fill);
      g.drawPath(hex);
      line = kvBlue;
      node = Qt::white;
      break;
    }
    case Variant::Color: {
      QLinearGradient fill(box.topLeft(), box.bottomRight());
      fill.setColorAt(0, kvBlue);
      fill.setColorAt(1, kvDeepBlue);
      g.setPen(Qt::NoPen);
      g.setBrush(fill);
      g.drawPath(hex);
      line = Qt::white;
      node = QColor("#E00C26");
      break;
    }
  }

  // The "M": outer strokes plus the diagonals of the two quads it is built from.
  const std::array<QPointF, 5> m{QPointF(-120, 110), QPointF(-120, -110), QPointF(0, 20), QPointF(120, -110),
                                 QPointF(120, 110)};
  // Maps an offset from the centre in design units to the image: with a 250 pixel box at the
  // origin, (-120, 110) becomes (65, 180).
  auto at = [&](QPointF p) { return QPointF(c.x() + p.x() * s, c.y() + p.y() * s); };
  QPainterPath strip;
  strip.moveTo(at(m[0]));
  for (size_t i = 1; i < m.size(); ++i) strip.lineTo(at(m[i]));
  g.setBrush(Qt::NoBrush);
  g.setPen(QPen(line, 34 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  g.drawPath(strip);
  g.setPen(QPen(line, 12 * s, Qt::SolidLine, Qt::RoundCap));
  // The thin edges meet at (0, 20), the middle point of the strip, and have to follow it if that
  // point is moved.
  g.drawLine(at(m[0]), at(QPointF(0, 20)));
  g.drawLine(at(m[4]), at(QPointF(0, 20)));
  g.drawLine(at(QPointF(-120, 110)), at(QPointF(120, 110)));

  // The nodes come last so that they cover the stroke ends; their diameter of 44 stands out from
  // the 34 wide strokes.
  g.setPen(Qt::NoPen);
  g.setBrush(node);
  for (const QPointF& p : m) g.drawEllipse(at(p), 22 * s, 22 * s);
  g.restore();
}

QImage logo(int size, Variant variant) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so the background must be cleared before the mark is
  // blended onto it.
  img.fill(Qt::transparent);
  QPainter g(&img);
  drawMark(g, QRectF(0, 0, size, size), variant);
  return img;
}

QImage splash() {
  // No alpha channel is needed, as the gradient covers every pixel and the result is saved as
  // JPEG.
  QImage img(333, 400, QImage::Format_RGB32);
  QPainter g(&img);
  g.setRenderHint(QPainter::Antialiasing);
  g.setRenderHint(QPainter::TextAntialiasing);
  QLinearGradient ground(0, 0, 0, 400);
  ground.setColorAt(0, QColor("#444b4d"));
  ground.setColorAt(1, kvAlmostBlack);
  g.fillRect(img.rect(), ground);
  // A faint mesh behind the mark.
  g.setPen(QPen(QColor(88, 163, 179, 40), 1));
  // Each line rises 400 over a run of 400. Starting at x = -400, whose line ends at the top left
  // corner, lets the pattern cover the left side too.
  for (int x = -400; x < 333; x += 24) g.drawLine(x, 400, x + 400, 0);
  for (int y = 0; y <= 400; y += 24) g.drawLine(0, y, 333, y);
  drawMark(g, QRectF(56, 40, 220, 220), Variant::Color);
  QFont title("DejaVu Sans", 30, QFont::Bold);
  title.setLetterSpacing(QFont::AbsoluteSpacing, 4);
  g.setFont(title);
  g.setPen(Qt::white);
  g.drawText(QRectF(0, 270, 333, 50), Qt::AlignCenter, "MIROVELL");
  QFont sub("DejaVu Sans", 10);
  g.setFont(sub);
  g.setPen(kvBlue);
  g.drawText(QRectF(0, 315, 333, 24), Qt::AlignCenter, "d3plot to XDMF/HDF5");
  g.fillRect(QRectF(0, 396, 333, 4), kvBlue);
  return img;
}

QByteArray png(const QImage& img) {
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes;
}

// Windows icon file with PNG-compressed entries (allowed since Windows Vista).
QByteArray icoFile(const std::vector<QImage>& images) {
  QByteArray out;
  auto u16 = [&](quint16 v) { v = qToLittleEndian(v); out.append(reinterpret_cast<const char*>(&v), 2); };
  auto u32 = [&](quint32 v) { v = qToLittleEndian(v); out.append(reinterpret_cast<const char*>(&v), 4); };
  std::vector<QByteArray> data;
  // All images are encoded first because the directory, which precedes the image data, states each
  // one's size and position.
  for (const QImage& i : images) data.push_back(png(i));
  u16(0);
  u16(1);
  u16(static_cast<quint16>(images.size()));
  // The data begins after the 6-byte header and one 16-byte entry per image; seven images put the
  // first at 6 + 112 = 118. Each entry then moves the offset on by its own size.
  quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
  for (size_t k = 0; k < images.size(); ++k) {
    const int w = images[k].width();
    // Width and height take one byte each, where 0 means 256. The width is written for both, so
    // the images must be square.
    out.append(static_cast<char>(w >= 256 ? 0 : w));
    out.append(static_cast<char>(w >= 256 ? 0 : w));
    out.append('\0');
    out.append('\0');
    u16(1);
    u16(32);
    u32(static_cast<quint32>(data[k].size()));
    u32(offset);
    offset += static_cast<quint32>(data[k].size());
  }
  for (const QByteArray& d : data) out.append(d);
  return out;
}

// Apple icon file: PNG entries under their size codes.
QByteArray icnsFile(const std::vector<QImage>& images) {
  QByteArray body;
  auto u32 = [](QByteArray& o, quint32 v) { v = qToBigEndian(v); o.append(reinterpret_cast<const char*>(&v), 4); };
  for (const QImage& i : images) {
    const char* code = nullptr;
    switch (i.width()) {
      case 512: code = "ic09"; break;
      case 256: code = "ic08"; break;
      case 128: code = "ic07"; break;
      case 64: code = "icp6"; break;
      case 32: code = "icp5"; break;
      case 16: code = "icp4"; break;
      // This continues the image loop, not the switch: sizes without a code here, such as 96 and
      // 48, are left out of the file.
      default: continue;
    }
    const QByteArray d = png(i);
    body.append(code, 4);
    // Unlike in the .ico file, numbers are big-endian, and a length counts its own 8-byte head:
    // 1000 bytes of PNG are recorded as 1008. The file's total length follows the same rule.
    u32(body, static_cast<quint32>(d.size() + 8));
    body.append(d);
  }
  QByteArray out("icns", 4);
  u32(out, static_cast<quint32>(body.size() + 8));
  out.append(body);
  return out;
}

bool write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // A short write counts as a failure just like a failed open; both print the path and return
  // false.
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Drawing text needs the application object, so it exists before splash runs. It also removes
  // the options Qt recognises from argc and argv, so the check below counts only what remains.
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  bool ok = logo(500, Variant::Transparent).save(dir.filePath("MIROVELL_Logo_Transparent.png"), "PNG");
  // The save stands left of `&& ok`, so it runs even after an earlier failure; one bad file does
  // not stop the others, yet the exit code becomes 1.
  ok = logo(500, Variant::Black).save(dir.filePath("MIROVELL_Logo_Black.png"), "PNG") && ok;
  ok = logo(500, Variant::Color).save(dir.filePath("MIROVELL_Logo_Color.png"), "PNG") && ok;
  ok = splash().save(dir.filePath("MIROVELL_Splash.jpg"), "JPEG", 92) && ok;

  std::vector<QImage> icons;
  for (int size : {256, 128, 96, 64, 48, 32, 16}) {
    icons.push_back(logo(size, Variant::Color));
    ok = icons.back().save(dir.filePath(QString("MIROVELL_Icon_%1.png").arg(size)), "PNG") && ok;
  }
  ok = write(dir.filePath("MIROVELL.ico"), icoFile(icons)) && ok;
  // The 512 image goes only into the .icns file, since an .ico entry cannot state a size above
  // 256.
  std::vector<QImage> apple{logo(512, Variant::Color)};
  for (const QImage& i : icons) apple.push_back(i);
  ok = write(dir.filePath("MIROVELL.icns"), icnsFile(apple)) && ok;
  return ok ? 0 : 1;
}
