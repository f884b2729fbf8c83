/*
 * Implements the log reader's text views on QPlainTextEdit. Line and column are block numbers and
 * offsets within a block, taken from the selection start. The setters change a copy of the text
 * cursor and set it back. Scrolling is reported from scrollContentsBy. The keyword editor formats
 * through a separate QTextCursor, so the user's caret stays put, and it tells pastes from drops by
 * a flag set around the drop.
 */
#include "widgets/dvrichedit.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace parvex {

namespace {

// The text without leading and trailing control characters and blanks.
QString TrimBlanks(const QString& text) {
    // Every character up to ' ' counts as blank, control characters included: "\t x " gives "x",
    // and an all-blank text gives an empty one.
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first].unicode() <= ' ') ++first;
    while (last > first && text[last - 1].unicode() <= ' ') --last;
    return text.mid(first, last - first);
}

}  // namespace

DVRichEdit::DVRichEdit(QWidget* parent) : QPlainTextEdit(parent) { setLineWrapMode(QPlainTextEdit::NoWrap); }

int DVRichEdit::LineCount() const { return document()->blockCount(); }

int DVRichEdit::CurrentLine() const {
    return document()->findBlock(textCursor().selectionStart()).blockNumber();
}

void DVRichEdit::SetCurrentLine(int line) {
    const QTextBlock block = document()->findBlockByNumber(std::clamp(line, 0, LineCount() - 1));
    QTextCursor cursor = textCursor();
    cursor.setPosition(block.position());
    setTextCursor(cursor);
}

int DVRichEdit::CurrentColumn() const {
    const int start = textCursor().selectionStart();
    return start - document()->findBlock(start).position();
}

void DVRichEdit::SetCurrentColumn(int column) {
    const QTextBlock block = document()->findBlock(textCursor().selectionStart());
    QTextCursor cursor = textCursor();
    // The block's length includes its separator, so length - 1 is the end of the line: column 10
    // on "abc" gives 3.
    cursor.setPosition(block.position() + std::clamp(column, 0, block.length() - 1));
    setTextCursor(cursor);
}

int DVRichEdit::TopLine() const { return firstVisibleBlock().blockNumber(); }

void DVRichEdit::SetTopLine(int line) {
    const int target = std::clamp(line, 0, LineCount() - 1);
    QScrollBar* bar = verticalScrollBar();
    // Without wrapping, the scroll bar's value counts lines, so adding the difference scrolls by
    // that many (top 5, target 12: value + 7); setValue clamps at the bar's maximum.
    bar->setValue(bar->value() + (target - TopLine()));
}

void DVRichEdit::scrollContentsBy(int dx, int dy) {
    QPlainTextEdit::scrollContentsBy(dx, dy);
    // Emitted after the base class has scrolled, so handlers see the new position.
    if (dy != 0) emit OnVScroll();
    if (dx != 0) emit OnHScroll();
}

// ---------------------------------------------------------------------------

TDVRichEditor::TDVRichEditor(QWidget* parent) : DVRichEdit(parent) {}

void TDVRichEditor::HighlightLine(int index) {
    const QTextBlock block = document()->findBlockByNumber(index);
    if (!block.isValid()) return;
    const QString line = block.text();
    const QString trimmed = TrimBlanks(line);
    if (trimmed.isEmpty()) return;

    // "Port = 21" cuts at '=' to "Port " and is trimmed to "Port"; "User anonymous" gives "User";
    // "Banner" is taken whole.
    qsizetype end = trimmed.indexOf(QLatin1Char('='));
    if (end < 0) end = trimmed.indexOf(QLatin1Char(' '));
    // "x = 1" names the keyword x: the blank before '=' is not part of it.
    const QString word = TrimBlanks(end < 0 ? trimmed : trimmed.left(end));
    if (word.isEmpty() || !statements_.contains(word, Qt::CaseInsensitive)) return;

    // The word begins the trimmed line, so its first occurrence in the untrimmed line is right
    // after the leading blanks.
    const int start = block.position() + int(line.indexOf(word));
    const int after = start + int(word.size());
    QTextCursor cursor(document());
    cursor.setPosition(start);
    cursor.setPosition(after, QTextCursor::KeepAnchor);
    QTextCharFormat keyword;
    keyword.setForeground(QColor(Qt::blue));
    keyword.setFontWeight(QFont::Bold);
    cursor.mergeCharFormat(keyword);

    // length - 1 leaves out the separator; when the word ends the line, no following character is
    // reset.
    if (after < block.position() + block.length() - 1) {
        cursor.setPosition(after);
        cursor.setPosition(after + 1, QTextCursor::KeepAnchor);
        QTextCharFormat plain;
        plain.setForeground(palette().color(QPalette::Text));
        plain.setFontWeight(QFont::Normal);
        plain.setFontItalic(false);
        plain.setFontUnderline(false);
        plain.setFontStrikeOut(false);
        cursor.mergeCharFormat(plain);
    }
}

void TDVRichEditor::HighlightAll() {
    // Repainting is off during the pass and turned on again at its end.
    setUpdatesEnabled(false);
    QTextCursor group(document());
    group.beginEditBlock();  // one undo step for the whole pass
    for (int line = 0; line < LineCount(); ++line) HighlightLine(line);
    group.endEditBlock();
    setUpdatesEnabled(true);
}

void TDVRichEditor::insertFromMimeData(const QMimeData* source) {
    DVRichEdit::insertFromMimeData(source);
    // A drop reaches insertFromMimeData through the base dropEvent while dropping_ is set, so only
    // pastes emit OnPaste.
    if (!dropping_) emit OnPaste();
}

void TDVRichEditor::dropEvent(QDropEvent* event) {
    dropping_ = true;
    DVRichEdit::dropEvent(event);
    dropping_ = false;
}

}  // namespace parvex
