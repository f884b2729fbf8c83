// Text views of the log reader: a plain-text editor that places its caret by
// line and column, scrolls a given line to the top and reports scrolling
// (DVRichEdit), and one that also highlights leading keywords and reports
// pastes (TDVRichEditor).
//
// Lines are the text's lines (blocks). The views do not wrap, so a line of
// the text is one line on the screen and the vertical scroll position counts
// lines.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>

namespace parvex {

class DVRichEdit : public QPlainTextEdit {
    Q_OBJECT
    Q_PROPERTY(int CurrentLine READ CurrentLine WRITE SetCurrentLine)
    Q_PROPERTY(int CurrentColumn READ CurrentColumn WRITE SetCurrentColumn)
    Q_PROPERTY(int TopLine READ TopLine WRITE SetTopLine)

public:
    explicit DVRichEdit(QWidget* parent = nullptr);

    int LineCount() const;

    // The line (from 0) that holds the start of the selection.
    int CurrentLine() const;
    // Clamped to the text's lines; moves the caret to the line's first
    // character and drops the selection.
    void SetCurrentLine(int line);

    // The selection start's position within its line.
    int CurrentColumn() const;
    // Clamped to 0 .. the current line's length; drops the selection.
    void SetCurrentColumn(int column);

    // The first visible line.
    int TopLine() const;
    // Clamped to the text's lines; scrolls so that the line is the first
    // visible one, as far as the text allows.
    void SetTopLine(int line);

signals:
    // After the view has scrolled vertically or horizontally.
    void OnVScroll();
    void OnHScroll();

protected:
    void scrollContentsBy(int dx, int dy) override;
};

class TDVRichEditor : public DVRichEdit {
    Q_OBJECT
    Q_PROPERTY(QStringList Statements READ Statements WRITE SetStatements)
    Q_PROPERTY(bool ContentChanged READ ContentChanged WRITE SetContentChanged)

public:
    explicit TDVRichEditor(QWidget* parent = nullptr);

    // The keywords to highlight, matched ignoring case.
    QStringList& Statements() { return statements_; }
    const QStringList& Statements() const { return statements_; }
    void SetStatements(const QStringList& statements) { statements_ = statements; }

    // A flag for the owner; the editor itself never sets it.
    bool ContentChanged() const { return contentChanged_; }
    void SetContentChanged(bool changed) { contentChanged_ = changed; }

    // Shows the line's first word in bold blue when it is a keyword, and the
    // character after it plain, so that text typed after the keyword is
    // plain. The first word is the trimmed line's text before its first '=',
    // or when it has none before its first blank. Blank lines and lines
    // outside the text are left alone; the caret does not move.
    void HighlightLine(int index);
    // Every line, without repainting in between.
    void HighlightAll();

signals:
    // After text was pasted (not after a drop).
    void OnPaste();

protected:
    void insertFromMimeData(const QMimeData* source) override;
    void dropEvent(QDropEvent* event) override;

private:
    QStringList statements_;
    bool contentChanged_ = false;
    bool dropping_ = false;
};

}  // namespace parvex
