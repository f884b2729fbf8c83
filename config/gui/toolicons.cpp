/*
 * Draws each ToolIcon as vector shapes in a 32-unit box and gives it to Qt as a QIcon whose engine
 * repaints at whatever size is asked. MakeToolIcon wraps a PaintedIconEngine that holds only the
 * icon kind. The engine's paint maps the 32 units onto the target rect, dims disabled icons and
 * calls Draw. Draw's switch builds each picture from the small helpers (Shape, Monitor, Sheet,
 * TurnArrow, Arrow, Person) and the shared colours. pixmap paints through paint onto a transparent
 * pixmap, so both routes give the same picture.
 */
#include "config/gui/toolicons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

#include <cmath>

namespace parvex {

namespace {

// Every icon is drawn in a box of 32 x 32 units, scaled to the size asked for.
constexpr double kUnits = 32.0;

// Colours used by several icons; other colours are written inline where they are drawn.
const QColor kInk("#1d3d6b");
const QColor kPaper("#ffffff");
const QColor kGreen("#2e9e44");
const QColor kRed("#c8372d");
const QColor kGold("#e8a21a");
const QColor kSky("#3b82c4");

// Round caps and joins soften line ends and corners at small sizes. Widths are in icon units, so a
// 2-unit line is 1 pixel at 16 px and 2 pixels at 32.
QPen Outline(const QColor& colour, double width = 2.0) {
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A closed shape through its corners.
void Shape(QPainter& p, std::initializer_list<QPointF> corners, const QPen& pen, const QBrush& fill) {
    // The pen and brush stay set on the painter after the call, so a caller that draws more
    // afterwards sets its own first.
    p.setPen(pen);
    p.setBrush(fill);
    p.drawPolygon(QPolygonF(QList<QPointF>(corners)));
}

// A rounded screen filled with face, plus a stand: a 3-unit post down from the screen's bottom
// centre and an 8-unit foot across its end. For QRectF(2, 4, 13, 10) the post runs from (8.5, 14)
// to (8.5, 17).
void Monitor(QPainter& p, const QRectF& screen, const QColor& face) {
    p.setPen(Outline(kInk));
    p.setBrush(face);
    p.drawRoundedRect(screen, 2, 2);
    p.drawLine(QPointF(screen.center().x(), screen.bottom()), QPointF(screen.center().x(), screen.bottom() + 3));
    p.drawLine(QPointF(screen.center().x() - 4, screen.bottom() + 3),
               QPointF(screen.center().x() + 4, screen.bottom() + 3));
}

// A page with its top-right corner cut 6 units each way, then ruled lines inset 4 units from the
// sides. The first line is 9 below the top and each next one 4.5 lower, so the log sheet at top 2
// with 4 lines has them at y 11, 15.5, 20 and 24.5.
void Sheet(QPainter& p, const QRectF& sheet, int lines) {
    Shape(p,
          {sheet.topLeft(), {sheet.right() - 6, sheet.top()}, {sheet.right(), sheet.top() + 6}, sheet.bottomRight(),
           sheet.bottomLeft()},
          Outline(kInk), kPaper);
    p.setPen(Outline(kInk, 1.5));
    for (int line = 0; line < lines; ++line) {
        const double y = sheet.top() + 9 + line * 4.5;
        p.drawLine(QPointF(sheet.left() + 4, y), QPointF(sheet.right() - 4, y));
    }
}

// A circular arrow around Centre, its head at the end of the turn.
void TurnArrow(QPainter& p, const QPointF& centre, double radius, const QColor& colour) {
    p.setPen(Outline(colour, 3));
    p.setBrush(Qt::NoBrush);
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Qt measures angles in sixteenths of a degree, anticlockwise from 3 o'clock. The arc runs
    // from 60° round to 340°, leaving an 80° gap on the right.
    p.drawArc(circle, 60 * 16, 280 * 16);
    const double end = 60 * M_PI / 180;
    // The head sits at 60°, where the arc begins, so the turn reads clockwise and ends there. y is
    // subtracted because screen y grows downward. With centre (16, 16) and radius 11 the tip is
    // about (21.5, 6.5).
    const QPointF tip(centre.x() + radius * std::cos(end), centre.y() - radius * std::sin(end));
    Shape(p, {tip + QPointF(5, 1), tip + QPointF(-3, -5), tip + QPointF(-2, 5)}, Outline(colour, 1.5), colour);
}

void Arrow(QPainter& p, bool right) {
    const double s = right ? 1 : -1;
    const auto at = [s](double x, double y) { return QPointF(16 + s * (x - 16), y); };
    Shape(p, {at(5, 13), at(17, 13), at(17, 6), at(28, 16), at(17, 26), at(17, 19), at(5, 19)}, Outline(kInk, 1.5),
          kSky);
}

// A head of radius 5*scale. Below it, the shoulders are a cubic bulge from 10*scale left to
// 10*scale right, at 17*scale under the head's centre, closed by a straight bottom edge. Draw
// passes scales below 1 where two people share the box.
void Person(QPainter& p, const QPointF& head, double scale, const QColor& colour) {
    p.setPen(Outline(kInk, 1.5));
    p.setBrush(colour);
    p.drawEllipse(head, 5 * scale, 5 * scale);
    QPainterPath body;
    body.moveTo(head.x() - 10 * scale, head.y() + 17 * scale);
    body.cubicTo(head.x() - 10 * scale, head.y() + 6 * scale, head.x() + 10 * scale, head.y() + 6 * scale,
                 head.x() + 10 * scale, head.y() + 17 * scale);
    body.closeSubpath();
    p.drawPath(body);
}

// Coordinates are in the 32-unit box set up by the caller's transform. Each case sets the pen and
// brush it needs, because the painter keeps whatever the previous helper left.
void Draw(QPainter& p, ToolIcon icon) {
    switch (icon) {
    case ToolIcon::Control: {  // a dial with its needle
        p.setPen(Outline(kInk));
        p.setBrush(kPaper);
        // The rect is centred on (16, 18), the same pivot the ticks and needle use.
        p.drawEllipse(QRectF(3, 5, 26, 26));
        p.setPen(Outline(kInk, 1.5));
        for (int tick = 0; tick <= 4; ++tick) {
            // Five ticks, from 200° down to -20° in 55° steps, drawn between radius 9 and 12
            // around the pivot.
            const double a = (200 - tick * 55) * M_PI / 180;
            p.drawLine(QPointF(16 + 9 * std::cos(a), 18 - 9 * std::sin(a)),
                       QPointF(16 + 12 * std::cos(a), 18 - 12 * std::sin(a)));
        }
        p.setPen(Outline(kRed, 2.5));
        p.drawLine(QPointF(16, 18), QPointF(23, 10));
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        p.drawEllipse(QPointF(16, 18), 2.5, 2.5);
        break;
    }
    case ToolIcon::Profiles:  // servers stacked
        for (int unit = 0; unit < 3; ++unit) {
            // Three units at y 4, 12.5 and 21, each 7 tall with 1.5 between them. The top one has
            // its own colour, and each has a green dot 4 units in from its right end.
            const QRectF box(4, 4 + unit * 8.5, 24, 7);
            p.setPen(Outline(kInk, 1.5));
            p.setBrush(unit == 0 ? kSky : QColor("#9db7dc"));
            p.drawRoundedRect(box, 1.5, 1.5);
            p.setPen(Qt::NoPen);
            p.setBrush(kGreen);
            p.drawEllipse(QPointF(box.right() - 4, box.center().y()), 1.6, 1.6);
        }
        break;
    case ToolIcon::Options:  // sliders
        for (int row = 0; row < 3; ++row) {
            const double y = 7 + row * 9;
            p.setPen(Outline(kInk, 2));
            p.drawLine(QPointF(4, y), QPointF(28, y));
            p.setBrush(row == 1 ? kGold : kSky);
            p.setPen(Outline(kInk, 1.5));
            // Rows sit at y 7, 16 and 25. The knobs' left edges are at x 6, 13 and 25 (row 2 gets
            // 5 extra), so the three sliders show different settings.
            p.drawRoundedRect(QRectF(6 + row * 7 + (row == 2 ? 5 : 0), y - 3.5, 6, 7), 1.5, 1.5);
        }
        break;
    case ToolIcon::OpenSessions:  // two machines linked
        Monitor(p, QRectF(2, 4, 13, 10), QColor("#dfe9f5"));
        Monitor(p, QRectF(17, 15, 13, 10), QColor("#dfe9f5"));
        // Two L-shaped dotted links, drawn after both monitors so they lie on top of them.
        p.setPen(QPen(kGreen, 2.5, Qt::DotLine, Qt::RoundCap));
        p.drawLine(QPointF(9, 19), QPointF(9, 27));
        p.drawLine(QPointF(9, 27), QPointF(17, 27));
        p.drawLine(QPointF(16, 9), QPointF(23, 9));
        p.drawLine(QPointF(23, 9), QPointF(23, 14));
        break;
    case ToolIcon::Users:
        Person(p, QPointF(11, 9), 0.9, QColor("#9db7dc"));
        Person(p, QPointF(21, 12), 1.0, kSky);
        break;
    case ToolIcon::LogUtility:  // a log sheet with a magnifier
        Sheet(p, QRectF(4, 2, 19, 26), 4);
        p.setPen(Outline(kInk, 3));
        // The handle is drawn before the lens so the lens covers its inner end. The lens fill is
        // half-transparent white, so the ruled lines still show through.
        p.drawLine(QPointF(24, 24), QPointF(29, 29));
        p.setPen(Outline(kInk, 2));
        p.setBrush(QColor(255, 255, 255, 200));
        p.drawEllipse(QPointF(20, 20), 5.5, 5.5);
        break;
    case ToolIcon::Events:  // a bolt
        Shape(p, {{19, 2}, {6, 18}, {15, 18}, {11, 30}, {26, 12}, {17, 12}}, Outline(QColor("#8a5a00"), 1.5), kGold);
        break;
    case ToolIcon::Plugins: {  // a plug
        p.setPen(Outline(kInk, 1.5));
        p.setBrush(QColor("#9db7dc"));
        p.drawRoundedRect(QRectF(8, 9, 16, 12), 3, 3);
        p.setBrush(kInk);
        p.drawRect(QRectF(11, 3, 3, 6));
        p.drawRect(QRectF(18, 3, 3, 6));
        p.setPen(Outline(kInk, 3));
        p.drawLine(QPointF(16, 21), QPointF(16, 25));
        p.setBrush(Qt::NoBrush);
        // The lower half of an ellipse (start 180°, span 180°) forms the cable's curve under the
        // 4-unit stem.
        p.drawArc(QRectF(10, 22, 12, 8), 180 * 16, 180 * 16);
        break;
    }
    case ToolIcon::Start:
        Shape(p, {{8, 4}, {28, 16}, {8, 28}}, Outline(QColor("#1d6b2c"), 1.5), kGreen);
        break;
    case ToolIcon::Stop:
        p.setPen(Outline(QColor("#7a1d17"), 1.5));
        p.setBrush(kRed);
        p.drawRoundedRect(QRectF(5, 5, 22, 22), 3, 3);
        break;
    case ToolIcon::Restart:  // the program around again
        TurnArrow(p, QPointF(16, 16), 11, kGreen);
        break;
    case ToolIcon::CloseAll:  // connections cut
        Person(p, QPointF(10, 8), 0.8, QColor("#9db7dc"));
        Person(p, QPointF(22, 8), 0.8, QColor("#9db7dc"));
        p.setPen(Outline(kRed, 4));
        p.drawLine(QPointF(7, 15), QPointF(25, 29));
        p.drawLine(QPointF(25, 15), QPointF(7, 29));
        break;
    case ToolIcon::RemoteAdmin:  // the web
        p.setPen(Outline(kInk, 1.8));
        p.setBrush(QColor("#cfe3f7"));
        p.drawEllipse(QRectF(3, 3, 26, 26));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(10, 3, 12, 26));
        p.drawLine(QPointF(16, 3), QPointF(16, 29));
        p.drawLine(QPointF(3, 16), QPointF(29, 16));
        p.drawLine(QPointF(5.5, 9.5), QPointF(26.5, 9.5));
        p.drawLine(QPointF(5.5, 22.5), QPointF(26.5, 22.5));
        break;
    case ToolIcon::Embed: {  // a browser window going into the page
        p.setPen(Outline(kInk, 1.5));
        p.setBrush(kPaper);
        p.drawRect(QRectF(2, 8, 28, 22));
        p.setBrush(kSky);
        p.drawRect(QRectF(2, 8, 28, 5));
        p.setBrush(QColor("#cfe3f7"));
        p.drawEllipse(QRectF(13, 15, 12, 12));
        p.setPen(Outline(kGreen, 3));
        p.drawLine(QPointF(3, 1), QPointF(11, 9));
        Shape(p, {{13, 11}, {5, 11}, {13, 3}}, Outline(kGreen, 1), kGreen);
        break;
    }
    case ToolIcon::ShowGraph:  // bars of the statistics
        p.setPen(Outline(kInk, 1.5));
        p.drawLine(QPointF(3, 29), QPointF(29, 29));
        p.setBrush(kSky);
        for (int bar = 0; bar < 4; ++bar) {
            // (bar * 7) % 19 gives 0, 7, 14 and 2, so the heights are 8, 15, 22 and 10 units, each
            // bar standing on the baseline at y 29.
            const double height = 8 + (bar * 7) % 19;
            p.drawRect(QRectF(5 + bar * 6, 29 - height, 4.5, height));
        }
        break;
    case ToolIcon::Reread:  // the settings read again
        Sheet(p, QRectF(3, 2, 17, 24), 3);
        // A smaller turn arrow centred near the sheet's lower right corner, overlapping it.
        TurnArrow(p, QPointF(22, 22), 6.5, kGreen);
        break;
    case ToolIcon::Back: Arrow(p, false); break;
    case ToolIcon::Forward: Arrow(p, true); break;
    case ToolIcon::Home:
        Shape(p, {{16, 3}, {29, 15}, {25, 15}, {25, 29}, {7, 29}, {7, 15}, {3, 15}}, Outline(kInk, 1.5), kSky);
        p.setBrush(kPaper);
        p.drawRect(QRectF(13, 20, 6, 9));
        break;
    case ToolIcon::Refresh: TurnArrow(p, QPointF(16, 16), 11, kSky); break;
    }
}

class PaintedIconEngine : public QIconEngine {
public:
    // Only the icon kind is kept; each picture is drawn fresh on request.
    explicit PaintedIconEngine(ToolIcon icon) : icon_(icon) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // save and restore keep the transform, opacity, pen and brush set here from leaking into
        // the caller's painter.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.topLeft());
        // Maps the 32-unit box onto rect. For a 24 x 24 rect the scale is 0.75, so (16, 16) lands
        // 12 pixels in. A rect that is not square stretches the drawing.
        painter->scale(rect.width() / kUnits, rect.height() / kUnits);
        // Only Disabled is dimmed; every other mode and state draws the same picture.
        if (mode == QIcon::Disabled) painter->setOpacity(0.35);
        Draw(*painter, icon_);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        // The transparent fill lets the background show wherever no shape is painted.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // Copying the icon kind is all a copy of the engine needs.
    QIconEngine* clone() const override { return new PaintedIconEngine(icon_); }

private:
    ToolIcon icon_;
};

}  // namespace

// QIcon takes ownership of the engine it is given.
QIcon MakeToolIcon(ToolIcon icon) { return QIcon(new PaintedIconEngine(icon)); }

}  // namespace parvex
