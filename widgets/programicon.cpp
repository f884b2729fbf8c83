/*
 * Draws a 64×64 transparent pixmap holding an antialiased disc inset by 4 pixels (56 across), with
 * a bold 40-pixel letter centred on it, and wraps it in an icon.
 */
#include "widgets/programicon.h"

#include <QPainter>
#include <QPixmap>

namespace parvex {

QIcon ProgramIcon(QChar letter, const QColor& background, const QColor& foreground) {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(background);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(4, 4, 56, 56);
    painter.setPen(foreground);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(40);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QString(letter));
    return QIcon(pixmap);
}

}  // namespace parvex
