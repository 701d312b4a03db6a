// draw_guide_slides - draws the first-start guide's seven slides (800 x 551) and its Next and
// Previous buttons (34 x 29) into a folder:
//
//   QT_QPA_PLATFORM=offscreen draw_guide_slides app/resources/images
//
// The pictures are committed; the build never runs this program (target draw_guide_slides,
// left out of "all"). The last slide's three link labels sit inside the click bands the guide
// uses: x from 100 on, each band a third of the remaining width.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

#include <cstdio>

namespace {

// Each guide picture is painted into its own in-memory ARGB image, and main writes the pictures as
// PNG files into the folder named by its one argument. Every slide starts from canvas(), which
// gives it the same backdrop, and opens its own antialiased QPainter. The sketch helpers all take
// one frame rectangle and rebuild the plant outline with subject(frame), so layers stacked on the
// same frame line up exactly. A file that cannot be written is reported, but the other files are
// still written.
constexpr int kWidth = 800;
constexpr int kHeight = 551;

const QColor kBackdrop(58, 62, 66);
const QColor kText(232, 232, 232);
const QColor kMuted(170, 176, 180);
const QColor kKeep(77, 170, 60);
const QColor kCut(200, 56, 50);
const QColor kCompute(60, 120, 220);

// Sizes are set in pixels rather than points, so text on the fixed 800 x 551 slides keeps the same
// pixel height whatever the screen's DPI.
QFont font(int pixels, bool bold = false)
{
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

// The subject of every sketch: a potted plant, its outline in frame coordinates (0..1).
QPainterPath subject(const QRectF& frame)
{
  // Maps a frame-relative point to pixels. With kSketch (200, 130, 400, 380), at(0.5, 0.5) gives
  // (400, 320).
  auto at = [&frame](double x, double y) {
    return QPointF(frame.left() + x * frame.width(), frame.top() + y * frame.height());
  };
  QPainterPath path;
  // The pot.
  path.moveTo(at(0.36, 0.62));
  path.lineTo(at(0.64, 0.62));
  path.lineTo(at(0.60, 0.92));
  path.lineTo(at(0.40, 0.92));
  path.closeSubpath();
  // The leaves.
  path.addEllipse(QRectF(at(0.30, 0.22), at(0.70, 0.64)));
  path.addEllipse(QRectF(at(0.18, 0.34), at(0.48, 0.58)));
  path.addEllipse(QRectF(at(0.52, 0.30), at(0.84, 0.56)));
  // The pot and the three leaf ellipses overlap. Winding fill and simplified() merge them into one
  // outline with no inner edges, so a stroke of the path (drawComputeBand) traces only the outer
  // silhouette.
  path.setFillRule(Qt::WindingFill);
  return path.simplified();
}

void drawPhoto(QPainter& p, const QRectF& frame)
{
  // The stops at 0.7 and 0.7001 make a hard horizon at 70% of the frame height, with sky above it
  // and ground below. In a 380-high frame starting at y 130, the horizon falls at y 396.
  QLinearGradient sky(frame.topLeft(), frame.bottomLeft());
  sky.setColorAt(0.0, QColor(150, 190, 230));
  sky.setColorAt(0.7, QColor(215, 225, 210));
  sky.setColorAt(0.7001, QColor(160, 140, 110));
  sky.setColorAt(1.0, QColor(120, 100, 80));
  p.fillRect(frame, sky);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(250, 220, 120));
  // Both radii come from the frame's width, so the sun is a circle even when the frame is not
  // square.
  p.drawEllipse(QPointF(frame.left() + frame.width() * 0.82, frame.top() + frame.height() * 0.16),
                frame.width() * 0.07, frame.width() * 0.07);
}

void drawSubject(QPainter& p, const QRectF& frame)
{
  const QPainterPath path = subject(frame);
  // The stops at 0.6 and 0.61 switch from green to brown just above the pot's rim at 0.62, so the
  // leaves and the pot get different colours from a single brush.
  QLinearGradient leaves(frame.topLeft(), frame.bottomLeft());
  leaves.setColorAt(0.0, QColor(90, 160, 70));
  leaves.setColorAt(0.6, QColor(50, 110, 45));
  leaves.setColorAt(0.61, QColor(190, 110, 70));
  leaves.setColorAt(1.0, QColor(150, 80, 50));
  p.setPen(QPen(QColor(30, 60, 30), 1.5));
  p.setBrush(leaves);
  p.drawPath(path);
}

void drawChecker(QPainter& p, const QRectF& frame)
{
  // The last row and column of cells can overshoot the frame: a height of 380 gives 32 rows, and
  // the last row ends at 384. The clip trims them, and restore removes the clip for later drawing.
  p.save();
  p.setClipRect(frame);
  const int cell = 12;
  for (int y = 0; y * cell < frame.height(); ++y) {
    for (int x = 0; x * cell < frame.width(); ++x) {
      p.fillRect(QRectF(frame.left() + x * cell, frame.top() + y * cell, cell, cell),
                 (x + y) % 2 ? QColor(204, 204, 204) : QColor(255, 255, 255));
    }
  }
  p.restore();
}

void drawFrameBorder(QPainter& p, const QRectF& frame)
{
  p.setPen(QPen(QColor(30, 32, 34), 2));
  p.setBrush(Qt::NoBrush);
  p.drawRect(frame);
}

// The band to compute along the subject's outline.
void drawComputeBand(QPainter& p, const QRectF& frame)
{
  // Alpha 200 of 255 leaves the subject faintly visible under the 14-pixel band.
  QPen band(QColor(kCompute.red(), kCompute.green(), kCompute.blue(), 200), 14, Qt::SolidLine,
            Qt::RoundCap, Qt::RoundJoin);
  p.setPen(band);
  p.setBrush(Qt::NoBrush);
  p.drawPath(subject(frame));
}

void fillInside(QPainter& p, const QRectF& frame, const QColor& colour)
{
  p.setPen(Qt::NoPen);
  // Alpha 150 keeps the fill translucent so the drawn subject shows through.
  p.setBrush(QColor(colour.red(), colour.green(), colour.blue(), 150));
  p.drawPath(subject(frame));
}

void fillOutside(QPainter& p, const QRectF& frame, const QColor& colour)
{
  QPainterPath outside;
  outside.addRect(frame);
  // Subtracting the outline from the frame rectangle leaves only the background. Next to
  // fillInside, the two colours then meet exactly at the outline.
  outside = outside.subtracted(subject(frame));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(colour.red(), colour.green(), colour.blue(), 150));
  p.drawPath(outside);
}

// A fill-bucket cursor at `at` in `colour`.
void drawBucket(QPainter& p, const QPointF& at, const QColor& colour)
{
  p.save();
  // The translate comes before the rotate, so the bucket turns about `at` itself. A negative angle
  // turns it counter-clockwise on screen.
  p.translate(at);
  p.rotate(-20);
  p.setPen(QPen(QColor(20, 20, 20), 2));
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(-14, -10, 28, 30), 4, 4);
  p.setBrush(Qt::NoBrush);
  // Arc angles are in sixteenths of a degree, so 180 * 16 is the upper half circle that forms the
  // handle.
  p.drawArc(QRectF(-12, -22, 24, 22), 0, 180 * 16);
  p.restore();
}

void heading(QPainter& p, int number, const QString& sentence)
{
  // The step number in a circle, then its sentence.
  p.setPen(Qt::NoPen);
  p.setBrush(kKeep);
  // The circle spans x 36 to 104 and y 32 to 100, the same box the digit is centred in, so the
  // number sits in the middle of the circle. The sentence starts 20 pixels to its right.
  p.drawEllipse(QPointF(70, 66), 34, 34);
  p.setPen(kText);
  p.setFont(font(40, true));
  p.drawText(QRectF(36, 32, 68, 68), Qt::AlignCenter, QString::number(number));
  p.setFont(font(26, true));
  p.drawText(QRectF(124, 30, 650, 72), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap,
             sentence);
}

QImage canvas()
{
  QImage image(kWidth, kHeight, QImage::Format_ARGB32);
  image.fill(kBackdrop);
  return image;
}

// The sketch area of the step slides, centred below the heading.
const QRectF kSketch(200, 130, 400, 380);

QImage titleSlide()
{
  QImage image = canvas();
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(kText);
  p.setFont(font(48, true));
  p.drawText(QRectF(0, 28, kWidth, 70), Qt::AlignCenter, QStringLiteral("Quarn Pellix 4"));
  p.setPen(kMuted);
  p.setFont(font(20));
  p.drawText(QRectF(0, 96, kWidth, 34), Qt::AlignCenter,
             QStringLiteral("Cut a subject out of a photograph in five steps"));

  // Two 300-pixel squares with a 60-pixel gap between x 370 and 430. The arrow is drawn in the gap
  // at y 310, the squares' vertical middle.
  const QRectF before(70, 160, 300, 300);
  const QRectF after(430, 160, 300, 300);
  drawPhoto(p, before);
  drawSubject(p, before);
  drawFrameBorder(p, before);
  drawChecker(p, after);
  drawSubject(p, after);
  drawFrameBorder(p, after);
  // The arrow from before to after.
  p.setPen(QPen(kText, 4));
  p.drawLine(QPointF(380, 310), QPointF(414, 310));
  p.setBrush(kText);
  // The shaft ends at x 414, behind the head whose base is at x 408, so no blunt line end shows
  // past the point at x 422.
  p.drawPolygon(QPolygonF({QPointF(422, 310), QPointF(408, 300), QPointF(408, 320)}));
  p.setPen(kMuted);
  p.setFont(font(18));
  p.drawText(QRectF(before.left(), 470, before.width(), 30), Qt::AlignCenter,
             QStringLiteral("Before"));
  p.drawText(QRectF(after.left(), 470, after.width(), 30), Qt::AlignCenter,
             QStringLiteral("After"));
  return image;
}

QImage stepSlide(int step)
{
  QImage image = canvas();
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Indexed by step - 1, so step must be 1 to 5, which are the only values main passes.
  static const char* const sentences[] = {
      "Outline the subject with the COMPUTE brush.",
      "Mark the areas to keep with the green fill tool.",
      "Mark the areas to cut with the red fill tool.",
      "Press the COMPUTE MASK button.",
      "Refine the result with the brush and fill tools.",
  };
  heading(p, step, QString::fromLatin1(sentences[step - 1]));

  QRectF sketch = kSketch;
  // Steps 4 and 5 move the sketch left and shrink it to 340 x 340, leaving room on the right, from
  // x 470 on, for the button and the tool row.
  if (step == 4) sketch = QRectF(90, 130, 340, 340);
  if (step == 5) sketch = QRectF(90, 130, 340, 340);
  // The backdrop tells the stages apart: a checkerboard for the cut-out result, black for the
  // mask, and the photograph for the marking steps.
  if (step == 5) {
    drawChecker(p, sketch);
  } else if (step == 4) {
    p.fillRect(sketch, Qt::black);
  } else {
    drawPhoto(p, sketch);
  }
  switch (step) {
    case 1:
      drawSubject(p, sketch);
      drawComputeBand(p, sketch);
      break;
    case 2:
      drawSubject(p, sketch);
      fillInside(p, sketch, kKeep);
      drawComputeBand(p, sketch);
      // Placed at 45% of the height on the centre line, inside the leaves, where the keep colour
      // goes. Step 3's bucket sits near the top-left corner, outside the outline.
      drawBucket(p, QPointF(sketch.center().x(), sketch.top() + sketch.height() * 0.45), kKeep);
      break;
    case 3:
      drawSubject(p, sketch);
      fillInside(p, sketch, kKeep);
      fillOutside(p, sketch, kCut);
      drawComputeBand(p, sketch);
      drawBucket(p, QPointF(sketch.left() + 50, sketch.top() + 60), kCut);
      break;
    case 4: {
      // The mask the compute gives, and the button.
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      // White subject on black: the mask drawn as a picture.
      p.drawPath(subject(sketch));
      const QRectF button(480, 260, 240, 60);
      p.setBrush(QColor(91, 97, 100));
      p.setPen(QPen(QColor(30, 30, 30), 2));
      p.drawRoundedRect(button, 6, 6);
      p.setPen(kText);
      p.setFont(font(22, true));
      p.drawText(button, Qt::AlignCenter, QStringLiteral("COMPUTE MASK"));
      // A pointer pressing it.
      p.setBrush(Qt::white);
      p.setPen(QPen(Qt::black, 2));
      // The pointer's tip at (640, 300) lies inside the button's rectangle (x 480 to 720, y 260 to
      // 320), so it reads as a press.
      p.drawPolygon(QPolygonF({QPointF(640, 300), QPointF(640, 340), QPointF(650, 331),
                               QPointF(658, 348), QPointF(665, 345), QPointF(657, 328),
                               QPointF(670, 327)}));
      break;
    }
    case 5: {
      drawSubject(p, sketch);
      // A brush circle touching up an edge, and the tools beside.
      p.setPen(QPen(Qt::white, 2, Qt::DashLine));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(sketch.left() + sketch.width() * 0.70, sketch.top() + sketch.height() * 0.33),
                    22, 22);
      const QColor tools[] = {kKeep, kCut, kCompute};
      for (int i = 0; i < 3; ++i) {
        // Boxes at x 490, 570 and 650, each 60 wide with 20-pixel gaps, ending at x 710. The
        // caption's box (x 470 to 750) is centred beneath them.
        const QRectF tool(490 + i * 80, 250, 60, 60);
        p.setPen(QPen(QColor(30, 30, 30), 2));
        p.setBrush(QColor(91, 97, 100));
        p.drawRoundedRect(tool, 6, 6);
        p.setPen(Qt::NoPen);
        p.setBrush(tools[i]);
        p.drawEllipse(tool.center(), 16, 16);
      }
      p.setPen(kMuted);
      p.setFont(font(18));
      p.drawText(QRectF(470, 330, 280, 60), Qt::AlignCenter | Qt::TextWordWrap,
                 QStringLiteral("Keep, cut and compute brushes"));
      break;
    }
  }
  // Drawn after every other layer, so the border stays on top of the fills and the band.
  drawFrameBorder(p, sketch);
  return image;
}

QImage closingSlide()
{
  QImage image = canvas();
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // A tick in a circle.
  p.setPen(Qt::NoPen);
  p.setBrush(kKeep);
  // kWidth / 2 is integer 400. The tick's three points lie around the centre (400, 130).
  p.drawEllipse(QPointF(kWidth / 2, 130), 56, 56);
  p.setPen(QPen(Qt::white, 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(372, 132), QPointF(394, 154), QPointF(432, 108)}));
  p.setPen(kText);
  p.setFont(font(40, true));
  p.drawText(QRectF(0, 200, kWidth, 60), Qt::AlignCenter, QStringLiteral("Done!"));
  // The line below "Done!" (y 262 to 302) is the guide's own: it names what OK does in the run.
  p.setPen(kMuted);
  p.setFont(font(18));
  // Centred over x 100 to 800, the same span as the click bands, so the text centres at x 450
  // rather than at the slide's middle.
  p.drawText(QRectF(100, 330, kWidth - 100, 30), Qt::AlignCenter, QStringLiteral("Learn more:"));

  // The three links, each well inside its click band (100 + b * i .. 100 + b * (i + 1), b about
  // 233), so that a few pixels of frame around the picture do not move one across a border.
  const int band = (kWidth - 100) / 3;
  const char* const links[] = {"User Guide", "Tutorials", "Video Tutorials"};
  for (int i = 0; i < 3; ++i) {
    const QRectF link(100 + band * i + 24, 380, band - 48, 56);
    p.setPen(QPen(kKeep, 2));
    p.setBrush(QColor(70, 75, 80));
    p.drawRoundedRect(link, 8, 8);
    p.setPen(kText);
    p.setFont(font(18, true));
    p.drawText(link, Qt::AlignCenter, QString::fromLatin1(links[i]));
  }
  return image;
}

// Next (an arrow right) or Previous (an arrow left) on a rounded 34 x 29 button.
QImage arrowButton(bool next)
{
  QImage image(34, 29, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(40, 40, 40), 1));
  p.setBrush(QColor(96, 102, 106));
  // The half-pixel offset puts the 1-pixel pen on pixel centres, so the border is sharp. The
  // rectangle covers 0.5 to 33.5 by 0.5 to 28.5.
  p.drawRoundedRect(QRectF(0.5, 0.5, 33, 28), 4, 4);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(221, 221, 221));
  const QPolygonF right({QPointF(13, 8), QPointF(22, 14.5), QPointF(13, 21)});
  if (next) {
    p.drawPolygon(right);
  } else {
    QPolygonF left;
    // Mirrors each x about the 34-pixel width: (13, 8) becomes (21, 8) and the tip (22, 14.5)
    // becomes (12, 14.5), so the arrow points left at the same height.
    for (const QPointF& pt : right) left << QPointF(34 - pt.x(), pt.y());
    p.drawPolygon(left);
  }
  return image;
}

bool save(const QImage& image, const QDir& folder, const QString& name)
{
  // The folder is not created here. A missing or unwritable folder makes QImage::save return
  // false, which is reported.
  const QString path = folder.filePath(name);
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "draw_guide_slides: cannot write %s\n", path.toLocal8Bit().constData());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv)
{
  // Qt needs a QGuiApplication before fonts and text can be used, so it is constructed before any
  // drawing and even before the argument check.
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_guide_slides FOLDER\n");
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  // The files are numbered in showing order: the title is 1, steps 1 to 5 become 2 to 6, and the
  // closing slide is 7.
  bool ok = save(titleSlide(), folder, QStringLiteral("firsttimeui_1.png"));
  for (int step = 1; step <= 5; ++step)
    ok = save(stepSlide(step), folder, QStringLiteral("firsttimeui_%1.png").arg(step + 1)) && ok;
  ok = save(closingSlide(), folder, QStringLiteral("firsttimeui_7.png")) && ok;
  ok = save(arrowButton(true), folder, QStringLiteral("button-next.png")) && ok;
  ok = save(arrowButton(false), folder, QStringLiteral("button-back.png")) && ok;
  return ok ? 0 : 1;
}
