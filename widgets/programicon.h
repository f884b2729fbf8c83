// The programs' icons, drawn rather than shipped: a letter on a disc.
#pragma once

#include <QColor>
#include <QIcon>

namespace parvex {

QIcon ProgramIcon(QChar letter, const QColor& background, const QColor& foreground = QColor(Qt::white));

}  // namespace parvex
