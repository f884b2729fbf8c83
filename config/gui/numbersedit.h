// TNumbersEdit: the edit box of the editors' numeric fields. The number
// stands right-aligned on one line; what is typed is not restricted (a text
// that is no number takes the field's fallback when it is stored).
#pragma once

#include <QLineEdit>

namespace parvex {

class TNumbersEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TNumbersEdit(QWidget* parent = nullptr) : QLineEdit(parent) { setAlignment(Qt::AlignRight); }
};

}  // namespace parvex
