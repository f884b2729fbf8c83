/*
 * Checks the line, column and scroll accessors of DVRichEdit and the keyword highlighting and
 * paste signal of TDVRichEditor against small plain-text documents. Positions and lines are
 * clamped into the document rather than rejected, and reading them always uses the start of the
 * selection. Highlighting formats only a line's leading keyword, or the word before an equals
 * sign, against the editor's Statements list, matched in any case. It leaves the text and the
 * caret as they were.
 */
#include "widgets/dvrichedit.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace parvex {
namespace {

// The format of the character at Position.
QTextCharFormat FormatAt(QPlainTextEdit& edit, int position) {
    // QTextCursor::charFormat gives the format of the character before the cursor, so the cursor
    // goes one past Position to read the character at Position.
    QTextCursor cursor(edit.document());
    cursor.setPosition(position + 1);
    return cursor.charFormat();
}

// A keyword carries both a bold weight and a pure blue foreground; either one alone does not
// count.
bool IsKeywordFormat(const QTextCharFormat& format) {
    return format.fontWeight() == QFont::Bold && format.foreground().color() == QColor(Qt::blue);
}

TEST(DVRichEdit, CurrentLineIsClampedAndDropsTheSelection) {
    DVRichEdit edit;
    edit.setPlainText("zero\none\ntwo\nthree\nfour");
    const struct {
        int set;
        int line;
    } cases[] = {{2, 2}, {1000, 4}, {-3, 0}, {4, 4}, {0, 0}};
    for (const auto& c : cases) {
        QTextCursor selection = edit.textCursor();
        selection.setPosition(1);
        selection.setPosition(12, QTextCursor::KeepAnchor);
        edit.setTextCursor(selection);

        edit.SetCurrentLine(c.set);
        EXPECT_EQ(edit.CurrentLine(), c.line) << c.set;
        EXPECT_EQ(edit.CurrentColumn(), 0) << c.set;
        EXPECT_FALSE(edit.textCursor().hasSelection()) << c.set;
        // The caret must sit exactly at the first character of the chosen block, that is, at
        // column 0.
        EXPECT_EQ(edit.textCursor().position(), edit.document()->findBlockByNumber(c.line).position()) << c.set;
    }
}

TEST(DVRichEdit, CurrentColumnIsClampedToTheCurrentLine) {
    DVRichEdit edit;
    edit.setPlainText("zero\nhello\ntwo");
    edit.SetCurrentLine(1);
    const struct {
        int set;
        int column;
    } cases[] = {{3, 3}, {99, 5}, {-1, 0}, {5, 5}};
    for (const auto& c : cases) {
        edit.SetCurrentColumn(c.set);
        EXPECT_EQ(edit.CurrentLine(), 1) << c.set;
        EXPECT_EQ(edit.CurrentColumn(), c.column) << c.set;
        EXPECT_EQ(edit.textCursor().position(), 5 + c.column) << c.set;
    }
    // Line and column are read at the selection's start, whichever way it was made.
    QTextCursor backwards = edit.textCursor();
    backwards.setPosition(13);
    backwards.setPosition(7, QTextCursor::KeepAnchor);
    edit.setTextCursor(backwards);
    EXPECT_EQ(edit.CurrentLine(), 1);
    EXPECT_EQ(edit.CurrentColumn(), 2);
    // An empty text has one line.
    DVRichEdit empty;
    // An empty document still has one block, so every line clamps to 0 and every column to 0.
    empty.SetCurrentLine(7);
    empty.SetCurrentColumn(7);
    EXPECT_EQ(empty.CurrentLine(), 0);
    EXPECT_EQ(empty.CurrentColumn(), 0);
}

// The widget is sized and shown so the scroll bars get a real range. Each SetTopLine that moves
// the view should raise OnVScroll and never OnHScroll.
TEST(DVRichEdit, TopLineScrollsAndReportsIt) {
    DVRichEdit edit;
    edit.resize(300, 200);
    QStringList lines;
    for (int i = 0; i < 300; ++i) lines << QStringLiteral("line %1").arg(i);
    edit.setPlainText(lines.join('\n'));
    edit.show();
    int vertical = 0;
    int horizontal = 0;
    QObject::connect(&edit, &DVRichEdit::OnVScroll, [&] { ++vertical; });
    QObject::connect(&edit, &DVRichEdit::OnHScroll, [&] { ++horizontal; });

    EXPECT_EQ(edit.TopLine(), 0);
    edit.SetTopLine(120);
    EXPECT_EQ(edit.TopLine(), 120);
    EXPECT_EQ(vertical, 1);
    edit.SetTopLine(0);
    EXPECT_EQ(edit.TopLine(), 0);
    edit.SetTopLine(-5);
    EXPECT_EQ(edit.TopLine(), 0);

    // Beyond the end: as far as the text allows, the last line in view.
    edit.SetTopLine(100000);
    // Asking for a line beyond the end stops at the scroll bar's maximum, which lies between these
    // bounds for 300 lines in a 200-pixel-high view.
    EXPECT_GT(edit.TopLine(), 250);
    EXPECT_LE(edit.TopLine(), 299);
    EXPECT_EQ(edit.TopLine(), edit.verticalScrollBar()->maximum());
    EXPECT_EQ(horizontal, 0);

    // A single 500-character line gives the horizontal bar a range, so setting its value raises
    // OnHScroll exactly once.
    edit.setPlainText(QString(500, 'x'));
    edit.horizontalScrollBar()->setValue(40);
    EXPECT_EQ(horizontal, 1);
}

// Statements holds the keywords in mixed case; the text below checks case-insensitive matching on
// "select" and "Update" and whole-word matching on "selection".
class Highlighting : public ::testing::Test {
protected:
    void SetUp() override {
        editor.Statements() << "SELECT" << "update";
        editor.setPlainText("  select * from t\n"  // 0
                            "x = 1\n"              // 1
                            "\n"                   // 2
                            "   \n"                // 3
                            "Update=5\n"           // 4
                            "selection x\n"        // 5
                            "select");             // 6
    }
    // Document position of the first character of a line.
    int Start(int line) { return editor.document()->findBlockByNumber(line).position(); }
    // True when no character of the line carries a format of its own.
    bool Untouched(int line) {
        // block.length() counts the block separator, hence the loop stops one short of it.
        const QTextBlock block = editor.document()->findBlockByNumber(line);
        for (int i = 0; i < block.length() - 1; ++i)
            if (FormatAt(editor, block.position() + i).hasProperty(QTextFormat::ForegroundBrush)) return false;
        return true;
    }

    TDVRichEditor editor;
};

TEST_F(Highlighting, TheLeadingKeywordBecomesBoldBlueAndTheCharacterAfterItPlain) {
    QTextCursor caret = editor.textCursor();
    caret.setPosition(Start(5) + 3);
    editor.setTextCursor(caret);

    editor.HighlightAll();

    for (int i = 0; i < 6; ++i) EXPECT_TRUE(IsKeywordFormat(FormatAt(editor, Start(0) + 2 + i))) << i;
    EXPECT_FALSE(FormatAt(editor, Start(0) + 1).hasProperty(QTextFormat::ForegroundBrush));  // leading blank
    const QTextCharFormat after = FormatAt(editor, Start(0) + 8);
    EXPECT_EQ(after.fontWeight(), QFont::Normal);
    EXPECT_EQ(after.foreground().color(), editor.palette().color(QPalette::Text));
    EXPECT_FALSE(FormatAt(editor, Start(0) + 9).hasProperty(QTextFormat::ForegroundBrush));  // '*'

    EXPECT_TRUE(Untouched(1));  // x is no keyword
    EXPECT_TRUE(Untouched(2));
    EXPECT_TRUE(Untouched(3));
    // "Update=5": the word before '=' in any case.
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(IsKeywordFormat(FormatAt(editor, Start(4) + i))) << i;
    // Offset 6 of "Update=5" is the '=' right after the keyword, which is reset to normal weight.
    EXPECT_EQ(FormatAt(editor, Start(4) + 6).fontWeight(), QFont::Normal);
    EXPECT_TRUE(Untouched(5));  // "selection" is a longer word
    // A keyword that ends its line has no character after it.
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(IsKeywordFormat(FormatAt(editor, Start(6) + i))) << i;

    // The caret stays where the user left it.
    EXPECT_EQ(editor.CurrentLine(), 5);
    EXPECT_EQ(editor.CurrentColumn(), 3);
    // Seven lines hold six newlines, so a count of 6 shows that no line was added or removed.
    EXPECT_EQ(editor.toPlainText().count('\n'), 6);  // the text itself is unchanged
}

TEST_F(Highlighting, AWordBeforeAnEqualsSignIsAKeywordWithoutItsBlank) {
    // Adding "X" makes the lone "x" of "x = 1" a keyword. Offset 1, the blank, is reset, while
    // offset 2, '=', keeps no format.
    editor.Statements() << "X";
    editor.HighlightLine(1);
    EXPECT_TRUE(IsKeywordFormat(FormatAt(editor, Start(1))));
    EXPECT_EQ(FormatAt(editor, Start(1) + 1).fontWeight(), QFont::Normal);  // the blank
    EXPECT_FALSE(FormatAt(editor, Start(1) + 2).hasProperty(QTextFormat::ForegroundBrush));  // '='
    // Lines outside the text are ignored.
    editor.HighlightLine(-1);
    editor.HighlightLine(99);
    EXPECT_TRUE(Untouched(0));
}

// OnPaste must fire once per paste and only after insertion, so the handler already sees
// "abc-pasted". Typed text and dropped text must not fire it.
TEST(TDVRichEditor, PasteIsReportedAfterTheTextIsIn) {
    TDVRichEditor editor;
    editor.setPlainText("abc");
    editor.moveCursor(QTextCursor::End);
    QString textWhenReported;
    int pastes = 0;
    QObject::connect(&editor, &TDVRichEditor::OnPaste, [&] {
        ++pastes;
        textWhenReported = editor.toPlainText();
    });
    QApplication::clipboard()->setText("-pasted");
    editor.paste();
    EXPECT_EQ(pastes, 1);
    EXPECT_EQ(textWhenReported, "abc-pasted");

    editor.insertPlainText("typed");
    EXPECT_EQ(pastes, 1);

    // Text dropped onto the editor is no paste.
    editor.resize(200, 100);
    editor.show();
    QMimeData dropped;
    dropped.setText("-dropped");
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor.viewport(), &enter);
    QDragMoveEvent move(QPoint(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor.viewport(), &move);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor.viewport(), &drop);
    EXPECT_THAT(editor.toPlainText().toStdString(), ::testing::HasSubstr("-dropped"));
    EXPECT_EQ(pastes, 1);

    // ContentChanged starts false, and its setter is reachable through the Qt property of the same
    // name.
    EXPECT_FALSE(editor.ContentChanged());
    editor.SetContentChanged(true);
    EXPECT_TRUE(editor.property("ContentChanged").toBool());
}

}  // namespace
}  // namespace parvex
