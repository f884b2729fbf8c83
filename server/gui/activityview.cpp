/*
 * Shows one profile's activity log as a list of rich-text lines under a caption bar.
 * ScreenLineToRichText turns each screen line's FONT tags into styled spans. AddLine converts a
 * line, lets the delegate grow its one shared row size, inserts the line at the top, and trims the
 * list to kScreenLogLines. The constructor loads the lines already logged and then hooks the log's
 * OnScreenLine and the activity's OnCaptionChanged. The destructor clears both hooks, so the
 * activity never calls into a destroyed view.
 */
#include "server/gui/activityview.h"

#include "server/host/activity.h"
#include "server/logs/activitylog.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace parvex {

namespace {

QString ColorOf(const QString& name) {
    static const QMap<QString, QString> colors = {
        {"clWhite", "#FFFFFF"}, {"clGreen", "#008000"}, {"clBlue", "#0000FF"},
        {"clBlack", "#000000"}, {"clLime", "#00FF00"}, {"clRed", "#FF0000"},
    };
    // A colour name not in the table falls back to black.
    return colors.value(name, "#000000");
}

void SetLine(QTextDocument& document, const QString& html) {
    // NoteLine and paint both lay out through here, so the size measured is the size drawn.
    document.setDocumentMargin(1);
    document.setHtml(html);
}

}  // namespace

// Draws each line's rich text. Every row is as wide as the widest line shown
// so far, so that the list scrolls sideways to the end of any line; the rows
// keep one size, which keeps a list of thousands of lines cheap to lay out.
class ActivityLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Widens the rows for a line about to be shown.
    void NoteLine(const QString& html) {
        QTextDocument document;
        SetLine(document, html);
        // Both sizes only ever grow: trimming old lines never narrows or shortens the rows.
        widest_ = std::max(widest_, int(std::ceil(document.idealWidth())) + 2);
        height_ = std::max(height_, int(std::ceil(document.size().height())));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        QTextDocument document;
        SetLine(document, index.data(Qt::DisplayRole).toString());
        item.text.clear();
        // The text is cleared first, so the style draws only the background and selection, and not
        // the raw HTML under the rich text.
        item.widget->style()->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
        painter->save();
        painter->translate(item.rect.topLeft());
        document.drawContents(painter, QRectF(0, 0, item.rect.width(), item.rect.height()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // At least one font height, so a row stays visible before any line has been noted.
        return QSize(widest_, std::max(height_, option.fontMetrics.height()));
    }

private:
    int widest_ = 0;
    int height_ = 0;
};

QString ScreenLineToRichText(const std::string& line) {
    QString text = QString::fromStdString(line);
    static const QRegularExpression font(R"re(<FONT COLOR="(\w+)" bgColor="(\w+)">)re");
    // For example, <FONT COLOR="clRed" bgColor="clWhite"> becomes <span
    // style="color:clRed;background-color:clWhite">; the loop below then swaps each name for its
    // hex value.
    text.replace(font, "<span style=\"color:\\1;background-color:\\2\">");
    for (const char* name : {"clWhite", "clGreen", "clBlue", "clBlack", "clLime", "clRed"})
        text.replace(QString(":%1").arg(name), ":" + ColorOf(name)).replace(QString(":%1\"").arg(name), ":" + ColorOf(name) + "\"");
    text.replace("</FONT>", "</span>");
    // Blanks that lead a text keep their width.
    text.replace("    ", "&nbsp;&nbsp;&nbsp;&nbsp;");
    // white-space:pre keeps the remaining blanks and stops the line from wrapping, so the row
    // width set by NoteLine holds.
    return "<span style=\"white-space:pre\">" + text + "</span>";
}

TfrmActivity::TfrmActivity(TActivity& activity, QWidget* parent) : QWidget(parent), activity_(&activity) {
    setObjectName("frmActivity");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pnlActivity = new QLabel(QString::fromStdString(activity.Caption()), this);
    pnlActivity->setObjectName("pnlActivity");
    pnlActivity->setStyleSheet("QLabel { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #1d3d6b, "
                               "stop:1 #4b79b8); color: white; font-weight: bold; padding: 6px; }");
    layout->addWidget(pnlActivity);
    lbLogBox = new QListWidget(this);
    lbLogBox->setObjectName("lbLogBox");
    lineDelegate_ = new ActivityLineDelegate(lbLogBox);
    lbLogBox->setItemDelegate(lineDelegate_);
    // This matches the delegate's single size hint, so Qt can size every row from one of them.
    lbLogBox->setUniformItemSizes(true);
    lbLogBox->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    lbLogBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(lbLogBox);

    const std::vector<std::string> lines = activity.Log.ScreenLines();
    // The lines are walked in reverse and each goes in at row 0, so the list ends in ScreenLines'
    // order with its first line on top.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) AddLine(*it);
    activity.Log.OnScreenLine = [this](const std::string& line) { AddLine(line); };
    activity.OnCaptionChanged = [this](const std::string& caption) {
        pnlActivity->setText(QString::fromStdString(caption));
    };
}

TfrmActivity::~TfrmActivity() {
    if (!activity_) return;
    activity_->Log.OnScreenLine = nullptr;
    activity_->OnCaptionChanged = nullptr;
}

QString TfrmActivity::Caption() const { return pnlActivity->text(); }

void TfrmActivity::AddLine(const std::string& line) {
    const QString html = ScreenLineToRichText(line);
    lineDelegate_->NoteLine(html);
    lbLogBox->insertItem(0, html);
    while (lbLogBox->count() > kScreenLogLines) delete lbLogBox->takeItem(lbLogBox->count() - 1);
}

}  // namespace parvex
