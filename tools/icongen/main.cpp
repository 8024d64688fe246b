// Draws the application's compiled-in pictures into the folder given on the command line.

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <QTextStream>
#include <QVector>
#include <QtMath>

#include <cmath>
#include <initializer_list>

namespace {

struct Picture
{
    const char *file;
    int width;
    int height;
    void (*paint)(QPainter &);
    bool disabled;
};

QLinearGradient vertical(qreal top, qreal bottom, const QColor &from, const QColor &to)
{
    QLinearGradient gradient(0, top, 0, bottom);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    return gradient;
}

QRadialGradient sphere(const QPointF &centre, qreal radius, const QColor &light, const QColor &mid,
                       const QColor &dark)
{
    QRadialGradient gradient(centre, radius, centre - QPointF(radius, radius) * 0.4);
    gradient.setColorAt(0, light);
    gradient.setColorAt(0.6, mid);
    gradient.setColorAt(1, dark);
    return gradient;
}

void outlined(QPainter &painter, const QPainterPath &path, const QBrush &fill, const QColor &line,
              qreal width)
{
    painter.setPen(QPen(line, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(fill);
    painter.drawPath(path);
}

// A thick stroke turned into one closed shape, so that it can be filled and outlined.
QPainterPath thick(const QPainterPath &centreLine, qreal width)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(centreLine).simplified();
}

QPainterPath circle(const QPointF &centre, qreal radius)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

void gloss(QPainter &painter, const QRectF &area, int alpha)
{
    QLinearGradient gradient(0, area.top(), 0, area.bottom());
    gradient.setColorAt(0, QColor(255, 255, 255, alpha));
    gradient.setColorAt(1, QColor(255, 255, 255, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(area);
}

void disc(QPainter &painter, const QPointF &centre, qreal radius, const QColor &light,
          const QColor &mid, const QColor &dark)
{
    outlined(painter, circle(centre, radius), sphere(centre, radius * 1.4, light, mid, dark), dark,
             2);
    painter.setPen(QPen(QColor(255, 255, 255, 110), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, radius - 2.5, radius - 2.5);
    gloss(
        painter,
        QRectF(centre.x() - radius * 0.75, centre.y() - radius * 0.92, radius * 1.5, radius * 1.05),
        150);
}

void target(QPainter &painter, const QPointF &centre, qreal radius)
{
    outlined(
        painter, circle(centre, radius),
        sphere(centre, radius * 1.3, Qt::white, QColor(0xee, 0xee, 0xec), QColor(0xba, 0xbd, 0xb6)),
        QColor(0x55, 0x57, 0x53), qMax<qreal>(1, radius / 12));
    painter.setPen(QPen(QColor(0x88, 0x8a, 0x85), qMax<qreal>(0.6, radius / 30)));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, radius * 0.86, radius * 0.86);
    painter.setPen(Qt::NoPen);
    painter.setBrush(sphere(centre, radius, QColor(0x55, 0x57, 0x53), QColor(0x2e, 0x34, 0x36),
                            QColor(0x10, 0x10, 0x10)));
    painter.drawEllipse(centre, radius * 0.7, radius * 0.7);
    painter.setPen(QPen(QColor(255, 255, 255, 200), qMax<qreal>(0.6, radius / 22)));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, radius * 0.52, radius * 0.52);
    painter.drawEllipse(centre, radius * 0.35, radius * 0.35);
    outlined(painter, circle(centre, radius * 0.2),
             sphere(centre, radius * 0.3, QColor(0xef, 0x29, 0x29), QColor(0xcc, 0, 0),
                    QColor(0xa4, 0, 0)),
             QColor(0xff, 0xff, 0xff, 200), qMax<qreal>(0.6, radius / 30));
}

// A smooth closed outline through the given points, in units of the radius around the centre.
QPainterPath blob(const QPointF &centre, qreal radius, std::initializer_list<QPointF> points)
{
    QVector<QPointF> at;
    for (const QPointF &point : points)
        at.append(centre + point * radius);
    QPainterPath path((at.first() + at.last()) / 2);
    for (int i = 0; i < at.size(); ++i)
        path.quadTo(at[i], (at[i] + at[(i + 1) % at.size()]) / 2);
    path.closeSubpath();
    return path;
}

QPainterPath continents(const QPointF &centre, qreal radius)
{
    QPainterPath land = blob(centre, radius,
                             {{-0.9, -0.4},
                              {-0.65, -0.85},
                              {-0.1, -0.85},
                              {-0.05, -0.5},
                              {-0.35, -0.35},
                              {-0.25, -0.05},
                              {-0.5, -0.1},
                              {-0.75, -0.15}});
    land.addPath(
        blob(centre, radius,
             {{-0.35, 0.0}, {0.0, 0.1}, {0.0, 0.45}, {-0.3, 0.95}, {-0.35, 0.45}, {-0.5, 0.15}}));
    land.addPath(blob(centre, radius,
                      {{0.25, -0.65},
                       {0.65, -0.8},
                       {0.85, -0.45},
                       {0.55, -0.3},
                       {0.8, -0.05},
                       {0.75, 0.35},
                       {0.5, 0.7},
                       {0.35, 0.3},
                       {0.15, 0.0},
                       {0.3, -0.3}}));
    return land;
}

void globe(QPainter &painter, const QPointF &centre, qreal radius)
{
    const QColor outline(0x20, 0x4a, 0x87);
    const qreal line = qMax<qreal>(1, radius / 14);
    outlined(
        painter, circle(centre, radius),
        sphere(centre, radius * 1.4, QColor(0xbd, 0xe0, 0xff), QColor(0x34, 0x65, 0xa4), outline),
        outline, line);
    painter.save();
    painter.setClipPath(circle(centre, radius - line / 2));
    painter.setPen(QPen(QColor(0x2e, 0x5e, 0x04), line * 0.6));
    painter.setBrush(vertical(centre.y() - radius, centre.y() + radius, QColor(0x8a, 0xe2, 0x34),
                              QColor(0x4e, 0x9a, 0x06)));
    painter.drawPath(continents(centre, radius));
    painter.setPen(QPen(QColor(255, 255, 255, 110), line * 0.6));
    painter.setBrush(Qt::NoBrush);
    for (const qreal width : {0.35, 0.75})
        painter.drawEllipse(centre, radius * width, radius);
    painter.drawLine(centre - QPointF(0, radius), centre + QPointF(0, radius));
    for (const qreal height : {-0.5, 0.0, 0.5}) {
        const qreal half = radius * std::sqrt(1 - height * height);
        painter.drawLine(centre + QPointF(-half, height * radius),
                         centre + QPointF(half, height * radius));
    }
    painter.restore();
    gloss(painter,
          QRectF(centre.x() - radius * 0.7, centre.y() - radius * 0.9, radius * 1.4, radius), 140);
}

void paintApplication(QPainter &painter)
{
    target(painter, QPointF(23, 41), 20);
    globe(painter, QPointF(47, 17), 14);

    QPainterPath bridge;
    bridge.moveTo(7, 21);
    bridge.cubicTo(7, 8, 17, 3, 27, 6);
    outlined(painter, thick(bridge, 5),
             vertical(3, 24, QColor(0xfc, 0xaf, 0x3e), QColor(0xce, 0x5c, 0)),
             QColor(0x8f, 0x59, 0x02), 1.2);
    QPainterPath head;
    head.moveTo(34, 8.5);
    head.lineTo(25, 0.5);
    head.lineTo(23.5, 12.5);
    head.closeSubpath();
    outlined(painter, head, vertical(0, 13, QColor(0xfc, 0xaf, 0x3e), QColor(0xce, 0x5c, 0)),
             QColor(0x8f, 0x59, 0x02), 1.2);
}

void paintScoringServer(QPainter &painter)
{
    const QRectF box(5.5, 3.5, 33, 56);
    QPainterPath tower;
    tower.addRoundedRect(box, 3, 3);
    QLinearGradient side(box.left(), 0, box.right(), 0);
    side.setColorAt(0, QColor(0xee, 0xee, 0xec));
    side.setColorAt(0.5, QColor(0xd3, 0xd7, 0xcf));
    side.setColorAt(1, QColor(0x88, 0x8a, 0x85));
    outlined(painter, tower, side, QColor(0x2e, 0x34, 0x36), 1.5);
    for (int bay = 0; bay < 3; ++bay) {
        QPainterPath slot;
        slot.addRoundedRect(QRectF(10, 9 + bay * 9, 24, 6), 1.5, 1.5);
        outlined(
            painter, slot,
            vertical(9 + bay * 9, 15 + bay * 9, QColor(0x55, 0x57, 0x53), QColor(0x88, 0x8a, 0x85)),
            QColor(0x2e, 0x34, 0x36), 1);
        painter.setPen(QPen(QColor(0xee, 0xee, 0xec), 1));
        painter.drawLine(QPointF(13, 12 + bay * 9), QPointF(21, 12 + bay * 9));
    }
    outlined(painter, circle(QPointF(12, 52), 2.2),
             sphere(QPointF(12, 52), 3, QColor(0xd0, 0xff, 0x9a), QColor(0x73, 0xd2, 0x16),
                    QColor(0x4e, 0x9a, 0x06)),
             QColor(0x2e, 0x5e, 0x04), 0.8);
    target(painter, QPointF(44, 44), 18.5);
}

void paintInternet(QPainter &painter)
{
    globe(painter, QPointF(32, 32), 29);
}

void paintFail(QPainter &painter)
{
    QPainterPath cross;
    cross.moveTo(8, 8);
    cross.lineTo(24, 24);
    cross.moveTo(24, 8);
    cross.lineTo(8, 24);
    outlined(painter, thick(cross, 7.5),
             vertical(4, 28, QColor(0xef, 0x29, 0x29), QColor(0xa4, 0, 0)), QColor(0x82, 0, 0),
             1.3);
    gloss(painter, QRectF(7, 4.5, 18, 10), 90);
}

void paintPass(QPainter &painter)
{
    QPainterPath tick;
    tick.moveTo(6.5, 17);
    tick.lineTo(13, 24);
    tick.lineTo(26, 8);
    outlined(painter, thick(tick, 7),
             vertical(4, 28, QColor(0x8a, 0xe2, 0x34), QColor(0x4e, 0x9a, 0x06)),
             QColor(0x2e, 0x5e, 0x04), 1.3);
}

// A plug and its socket along a diagonal; apart, the prongs show and the light turns red.
void plug(QPainter &painter, bool joined)
{
    const QColor dark(0x2e, 0x34, 0x36);
    const qreal gap = joined ? 0 : 6;
    painter.translate(32, 32);
    painter.rotate(-45);

    const auto cable = [&](qreal from, qreal to) {
        QPainterPath wire;
        wire.addRect(QRectF(from, -3, to - from, 6));
        outlined(painter, wire, vertical(-3, 3, QColor(0x88, 0x8a, 0x85), QColor(0x2e, 0x34, 0x36)),
                 QColor(0x1a, 0x1a, 0x1a), 1);
    };
    cable(-44, -14 - gap);
    cable(14 + gap, 44);

    for (const qreal y : {-5.0, 2.0}) {
        QPainterPath prong;
        prong.addRoundedRect(QRectF(-3 - gap, y, 10, 3), 1, 1);
        outlined(painter, prong,
                 vertical(y, y + 3, QColor(0xfc, 0xe9, 0x4f), QColor(0xc4, 0xa0, 0)),
                 QColor(0x8f, 0x59, 0x02), 0.8);
    }

    QPainterPath male;
    male.addRoundedRect(QRectF(-17 - gap, -10, 15, 20), 3, 3);
    outlined(painter, male, vertical(-10, 10, QColor(0x72, 0x9f, 0xcf), QColor(0x20, 0x4a, 0x87)),
             dark, 1.5);
    painter.setPen(QPen(QColor(255, 255, 255, 90), 1));
    for (const qreal x : {-13.0, -9.5, -6.0})
        painter.drawLine(QPointF(x - gap, -7), QPointF(x - gap, 7));

    QPainterPath female;
    female.addRoundedRect(QRectF(gap - 2, -10, 17, 20), 3, 3);
    outlined(painter, female, vertical(-10, 10, QColor(0xfc, 0xaf, 0x3e), QColor(0xce, 0x5c, 0)),
             dark, 1.5);
    if (!joined) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(dark);
        for (const qreal y : {-5.0, 2.0})
            painter.drawRect(QRectF(gap - 1.2, y, 2, 3));
    }
    const QPointF light(gap + 9, 0);
    const QColor glow = joined ? QColor(0x73, 0xd2, 0x16) : QColor(0xef, 0x29, 0x29);
    outlined(painter, circle(light, 3), sphere(light, 4, glow.lighter(160), glow, glow.darker(150)),
             dark, 1);
    painter.resetTransform();
}

void paintConnected(QPainter &painter)
{
    plug(painter, true);
}

void paintDisconnected(QPainter &painter)
{
    plug(painter, false);
}

void paintPdf(QPainter &painter)
{
    const QColor line(0x55, 0x57, 0x53);
    QPainterPath sheet;
    sheet.moveTo(11.5, 3.5);
    sheet.lineTo(42, 3.5);
    sheet.lineTo(54.5, 16);
    sheet.lineTo(54.5, 60.5);
    sheet.lineTo(11.5, 60.5);
    sheet.closeSubpath();
    QLinearGradient paper(11, 3, 54, 60);
    paper.setColorAt(0, Qt::white);
    paper.setColorAt(1, QColor(0xd3, 0xd7, 0xcf));
    outlined(painter, sheet, paper, line, 1.2);

    QPainterPath fold;
    fold.moveTo(42, 3.5);
    fold.lineTo(42, 16);
    fold.lineTo(54.5, 16);
    fold.closeSubpath();
    outlined(painter, fold, vertical(4, 16, QColor(0xee, 0xee, 0xec), QColor(0xba, 0xbd, 0xb6)),
             line, 1.2);

    painter.setPen(QPen(QColor(0x88, 0x8a, 0x85), 1.6, Qt::SolidLine, Qt::RoundCap));
    for (int row = 0; row < 4; ++row) {
        const qreal y = 10 + row * 5;
        painter.drawLine(QPointF(16, y), QPointF(row == 0 ? 36 : 49, y));
    }
    for (int row = 0; row < 2; ++row) {
        const qreal y = 50 + row * 5;
        painter.drawLine(QPointF(16, y), QPointF(row == 1 ? 38 : 49, y));
    }

    QPainterPath band;
    band.addRoundedRect(QRectF(5.5, 29.5, 45, 16), 2, 2);
    outlined(painter, band, vertical(29, 46, QColor(0xef, 0x29, 0x29), QColor(0xa4, 0, 0)),
             QColor(0x82, 0, 0), 1.2);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(5.5, 29.5, 45, 16), Qt::AlignCenter, QStringLiteral("PDF"));
}

void paintIdea(QPainter &painter)
{
    const QPointF centre(51, 38);
    const qreal radius = 27;
    QPainterPath neck;
    neck.moveTo(centre.x() - 21, centre.y() + 17);
    neck.cubicTo(centre.x() - 12, centre.y() + 28, centre.x() - 13, centre.y() + 33,
                 centre.x() - 13, centre.y() + 38);
    neck.lineTo(centre.x() + 13, centre.y() + 38);
    neck.cubicTo(centre.x() + 13, centre.y() + 33, centre.x() + 12, centre.y() + 28,
                 centre.x() + 21, centre.y() + 17);
    neck.closeSubpath();
    const QPainterPath bulb = circle(centre, radius).united(neck);

    QRadialGradient glass(centre, radius * 1.5, centre - QPointF(6, 8));
    glass.setColorAt(0, QColor(0xff, 0xff, 0xe0));
    glass.setColorAt(0.45, QColor(0xfc, 0xe9, 0x4f));
    glass.setColorAt(1, QColor(0xed, 0xd4, 0));
    outlined(painter, bulb, glass, QColor(0xc4, 0xa0, 0), 2.5);

    QPainterPath filament;
    filament.moveTo(centre.x() - 8, centre.y() + 36);
    filament.lineTo(centre.x() - 8, centre.y() + 14);
    filament.lineTo(centre.x() - 4, centre.y() + 8);
    filament.lineTo(centre.x(), centre.y() + 14);
    filament.lineTo(centre.x() + 4, centre.y() + 8);
    filament.lineTo(centre.x() + 8, centre.y() + 14);
    filament.lineTo(centre.x() + 8, centre.y() + 36);
    painter.setPen(QPen(QColor(0xce, 0x5c, 0), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(filament);

    gloss(painter, QRectF(centre.x() - 19, centre.y() - 23, 22, 26), 200);

    const QColor metal(0x55, 0x57, 0x53);
    for (int ring = 0; ring < 3; ++ring) {
        const qreal top = centre.y() + 38 + ring * 6;
        const qreal half = 14 - ring * 0.5;
        QPainterPath band;
        band.addRoundedRect(QRectF(centre.x() - half, top, 2 * half, 6.5), 3, 3);
        QLinearGradient shine(centre.x() - half, 0, centre.x() + half, 0);
        shine.setColorAt(0, QColor(0x88, 0x8a, 0x85));
        shine.setColorAt(0.35, QColor(0xee, 0xee, 0xec));
        shine.setColorAt(1, QColor(0x88, 0x8a, 0x85));
        outlined(painter, band, shine, metal, 1.5);
    }
    QPainterPath tip;
    tip.moveTo(centre.x() - 8, centre.y() + 56.5);
    tip.cubicTo(centre.x() - 6, centre.y() + 62, centre.x() + 6, centre.y() + 62, centre.x() + 8,
                centre.y() + 56.5);
    tip.closeSubpath();
    outlined(painter, tip, QColor(0x2e, 0x34, 0x36), QColor(0x2e, 0x34, 0x36), 1.5);

    painter.setPen(QPen(QColor(0xed, 0xd4, 0), 3, Qt::SolidLine, Qt::RoundCap));
    for (const qreal angle : {150.0, 120.0, 90.0, 60.0, 30.0}) {
        const qreal radians = qDegreesToRadians(angle);
        const QPointF direction(std::cos(radians), -std::sin(radians));
        painter.drawLine(centre + direction * (radius + 5), centre + direction * (radius + 10));
    }
}

QPointF middle(const QPainter &painter)
{
    return QRectF(QPointF(0, 0), QSizeF(painter.device()->width(), painter.device()->height()))
        .center();
}

void paintCritical(QPainter &painter)
{
    const QPointF centre = middle(painter);
    disc(painter, centre, 46, QColor(0xff, 0x8a, 0x8a), QColor(0xcc, 0, 0), QColor(0xa4, 0, 0));
    QPainterPath cross;
    cross.moveTo(centre + QPointF(-17, -17));
    cross.lineTo(centre + QPointF(17, 17));
    cross.moveTo(centre + QPointF(17, -17));
    cross.lineTo(centre + QPointF(-17, 17));
    outlined(painter, thick(cross, 12),
             vertical(centre.y() - 20, centre.y() + 20, Qt::white, QColor(0xee, 0xee, 0xec)),
             QColor(0x82, 0, 0, 120), 1);
}

void paintInfo(QPainter &painter)
{
    const QPointF centre = middle(painter);
    disc(painter, centre, 46, QColor(0xbd, 0xe0, 0xff), QColor(0x34, 0x65, 0xa4),
         QColor(0x20, 0x4a, 0x87));
    QPainterPath letter = circle(centre + QPointF(1, -23), 7);
    QPainterPath stem;
    stem.moveTo(centre + QPointF(-10, -10));
    stem.lineTo(centre + QPointF(7, -10));
    stem.lineTo(centre + QPointF(7, 22));
    stem.lineTo(centre + QPointF(12, 22));
    stem.lineTo(centre + QPointF(12, 28));
    stem.lineTo(centre + QPointF(-12, 28));
    stem.lineTo(centre + QPointF(-12, 22));
    stem.lineTo(centre + QPointF(-6, 22));
    stem.lineTo(centre + QPointF(-6, -4));
    stem.lineTo(centre + QPointF(-10, -4));
    stem.closeSubpath();
    letter.addPath(stem);
    outlined(painter, letter,
             vertical(centre.y() - 30, centre.y() + 28, Qt::white, QColor(0xee, 0xee, 0xec)),
             QColor(0x20, 0x4a, 0x87, 140), 1);
}

void paintQuestion(QPainter &painter)
{
    const QPointF centre = middle(painter);
    disc(painter, centre, 46, QColor(0xe0, 0xc8, 0xf0), QColor(0x75, 0x50, 0x7b),
         QColor(0x5c, 0x35, 0x66));
    const QRectF loop(centre.x() - 14, centre.y() - 30, 28, 28);
    QPainterPath hook;
    hook.arcMoveTo(loop, 165);
    hook.arcTo(loop, 165, -225);
    hook.quadTo(centre + QPointF(0, 1), centre + QPointF(0, 8));
    hook.lineTo(centre + QPointF(0, 10));
    QPainterPath mark = thick(hook, 11);
    mark.addPath(circle(centre + QPointF(0, 25), 6.5));
    outlined(painter, mark,
             vertical(centre.y() - 32, centre.y() + 32, Qt::white, QColor(0xee, 0xee, 0xec)),
             QColor(0x5c, 0x35, 0x66, 140), 1);
}

void paintWarning(QPainter &painter)
{
    QPainterPath triangle;
    triangle.moveTo(51, 9);
    triangle.lineTo(95, 90);
    triangle.lineTo(7, 90);
    triangle.closeSubpath();
    painter.setPen(QPen(QColor(0x8f, 0x59, 0x02), 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(triangle);
    outlined(painter, triangle, vertical(9, 90, QColor(0xff, 0xf6, 0x9e), QColor(0xed, 0xd4, 0)),
             QColor(0xfc, 0xe9, 0x4f), 6);
    painter.setPen(
        QPen(QColor(255, 255, 255, 150), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    QPainterPath inner;
    inner.moveTo(51, 16);
    inner.lineTo(88, 85);
    inner.lineTo(14, 85);
    inner.closeSubpath();
    painter.drawPath(inner);

    QPainterPath bar;
    bar.moveTo(44.5, 34);
    bar.lineTo(57.5, 34);
    bar.lineTo(54, 66);
    bar.lineTo(48, 66);
    bar.closeSubpath();
    QPainterPath mark = thick(bar, 2).united(bar);
    mark.addPath(circle(QPointF(51, 76), 5.5));
    outlined(painter, mark, vertical(34, 82, QColor(0x55, 0x57, 0x53), QColor(0x10, 0x10, 0x10)),
             QColor(0x10, 0x10, 0x10), 1);
}

void paintCheckbox(QPainter &painter)
{
    QPainterPath box;
    box.addRoundedRect(QRectF(2.5, 3.5, 18, 18), 2.5, 2.5);
    outlined(painter, box, vertical(3, 21, Qt::white, QColor(0xd3, 0xd7, 0xcf)),
             QColor(0x55, 0x57, 0x53), 1.2);
    QPainterPath tick;
    tick.moveTo(6.5, 12.5);
    tick.lineTo(11, 17.5);
    tick.lineTo(21.5, 3);
    outlined(painter, thick(tick, 3.2),
             vertical(2, 19, QColor(0x8a, 0xe2, 0x34), QColor(0x4e, 0x9a, 0x06)),
             QColor(0x2e, 0x5e, 0x04), 0.9);
}

void paintFullscreen(QPainter &painter)
{
    QPainterPath screen;
    screen.addRoundedRect(QRectF(19.5, 22.5, 25, 19), 2, 2);
    outlined(painter, screen, vertical(22, 42, QColor(0xbd, 0xe0, 0xff), QColor(0x72, 0x9f, 0xcf)),
             QColor(0x20, 0x4a, 0x87), 1.2);

    QPainterPath shaft;
    shaft.moveTo(10, 10);
    shaft.lineTo(19, 19);
    QPainterPath head;
    head.moveTo(4, 4);
    head.lineTo(20, 4);
    head.lineTo(4, 20);
    head.closeSubpath();
    const QPainterPath arrow = thick(shaft, 6).united(thick(head, 2)).united(head);
    for (int corner = 0; corner < 4; ++corner) {
        painter.save();
        painter.translate(32, 32);
        painter.rotate(90 * corner);
        painter.translate(-32, -32);
        outlined(painter, arrow,
                 vertical(4, 22, QColor(0x72, 0x9f, 0xcf), QColor(0x20, 0x4a, 0x87)),
                 QColor(0x10, 0x2f, 0x5a), 1.2);
        painter.restore();
    }
}

void paintHandle(QPainter &painter)
{
    painter.setPen(Qt::NoPen);
    for (const qreal y : {1.5, 4.0}) {
        for (const qreal x : {1.5, 4.0}) {
            painter.setBrush(QColor(255, 255, 255, 200));
            painter.drawEllipse(QPointF(x + 0.6, y + 0.6), 1.1, 1.1);
            painter.setBrush(QColor(0x55, 0x57, 0x53));
            painter.drawEllipse(QPointF(x, y), 1.1, 1.1);
        }
    }
}

void paintHide(QPainter &painter)
{
    QPainterPath eye;
    eye.moveTo(4, 32);
    eye.quadTo(32, 4, 60, 32);
    eye.quadTo(32, 60, 4, 32);
    eye.closeSubpath();
    outlined(painter, eye, vertical(16, 48, Qt::white, QColor(0xd3, 0xd7, 0xcf)),
             QColor(0x2e, 0x34, 0x36), 2.5);

    painter.save();
    painter.setClipPath(eye);
    const QPointF centre(32, 32);
    outlined(painter, circle(centre, 11),
             sphere(centre, 14, QColor(0xbd, 0xe0, 0xff), QColor(0x34, 0x65, 0xa4),
                    QColor(0x20, 0x4a, 0x87)),
             QColor(0x20, 0x4a, 0x87), 1.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x10, 0x10, 0x10));
    painter.drawEllipse(centre, 5, 5);
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.drawEllipse(centre + QPointF(-4, -4), 2.5, 2.5);
    painter.restore();

    QPainterPath slash;
    slash.moveTo(11, 53);
    slash.lineTo(53, 11);
    painter.setPen(QPen(Qt::white, 11, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(slash);
    outlined(painter, thick(slash, 6.5),
             vertical(11, 53, QColor(0xef, 0x29, 0x29), QColor(0xa4, 0, 0)), QColor(0x82, 0, 0),
             1.3);
}

const Picture pictures[] = {
    {"kestro-internet.png", 64, 64, paintApplication, false},
    {"kestro.png", 64, 64, paintScoringServer, false},
    {"internet.png", 64, 64, paintInternet, false},
    {"fail.png", 32, 32, paintFail, false},
    {"pass.png", 32, 32, paintPass, false},
    {"connected-128.png", 64, 64, paintConnected, false},
    {"connected-disabled-128.png", 64, 64, paintConnected, true},
    {"disconnected-128.png", 64, 64, paintDisconnected, false},
    {"disconnected-disabled-128.png", 64, 64, paintDisconnected, true},
    {"pdf.png", 64, 64, paintPdf, false},
    {"tango-idea.png", 102, 102, paintIdea, false},
    {"tango-critical.png", 101, 102, paintCritical, false},
    {"tango-info.png", 101, 102, paintInfo, false},
    {"tango-question.png", 102, 102, paintQuestion, false},
    {"tango-warning.png", 102, 102, paintWarning, false},
    {"checkbox.png", 25, 24, paintCheckbox, false},
    {"fullscreen.png", 64, 64, paintFullscreen, false},
    {"handle.png", 6, 6, paintHandle, false},
    {"hide.png", 64, 64, paintHide, false},
};

// Disabled buttons show a pale grey copy of the coloured picture.
void greyOut(QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grey = 120 + qGray(line[x]) / 2;
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]));
        }
    }
}

QImage draw(const Picture &picture)
{
    QImage image(picture.width, picture.height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        picture.paint(painter);
    }
    image = image.convertToFormat(QImage::Format_ARGB32);
    if (picture.disabled)
        greyOut(image);
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QTextStream err(stderr);
    const QStringList arguments = QGuiApplication::arguments();
    if (arguments.size() != 2) {
        err << "usage: kestro-icongen OUTPUT_FOLDER\n";
        return 2;
    }
    const QDir folder(arguments.at(1));
    if (!folder.mkpath(QStringLiteral("."))) {
        err << "cannot create " << folder.path() << '\n';
        return 1;
    }

    int failures = 0;
    for (const Picture &picture : pictures) {
        const QString path = folder.filePath(QString::fromLatin1(picture.file));
        if (!draw(picture).save(path, "PNG")) {
            err << "cannot write " << path << '\n';
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
