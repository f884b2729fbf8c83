#include "server/gui/activityview.h"

#include "server/activity.h"
#include "server/activitylog.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QVBoxLayout>

namespace parvex {

namespace {

QString ColorOf(const QString& name) {
    static const QMap<QString, QString> colors = {
        {"clWhite", "#FFFFFF"}, {"clGreen", "#008000"}, {"clBlue", "#0000FF"},
        {"clBlack", "#000000"}, {"clLime", "#00FF00"}, {"clRed", "#FF0000"},
    };
    return colors.value(name, "#000000");
}

// Draws each line's rich text.
class RichTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        QTextDocument document;
        document.setDocumentMargin(1);
        document.setHtml(index.data(Qt::DisplayRole).toString());
        item.text.clear();
        item.widget->style()->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
        painter->save();
        painter->translate(item.rect.topLeft());
        document.drawContents(painter, QRectF(0, 0, item.rect.width(), item.rect.height()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QTextDocument document;
        document.setDocumentMargin(1);
        document.setHtml(index.data(Qt::DisplayRole).toString());
        return QSize(int(document.idealWidth()), std::max(int(document.size().height()), option.fontMetrics.height()));
    }
};

}  // namespace

QString ScreenLineToRichText(const std::string& line) {
    QString text = QString::fromStdString(line);
    static const QRegularExpression font(R"re(<FONT COLOR="(\w+)" bgColor="(\w+)">)re");
    text.replace(font, "<span style=\"color:\\1;background-color:\\2\">");
    for (const char* name : {"clWhite", "clGreen", "clBlue", "clBlack", "clLime", "clRed"})
        text.replace(QString(":%1").arg(name), ":" + ColorOf(name)).replace(QString(":%1\"").arg(name), ":" + ColorOf(name) + "\"");
    text.replace("</FONT>", "</span>");
    // Blanks that lead a text keep their width.
    text.replace("    ", "&nbsp;&nbsp;&nbsp;&nbsp;");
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
    lbLogBox->setItemDelegate(new RichTextDelegate(lbLogBox));
    lbLogBox->setUniformItemSizes(true);
    layout->addWidget(lbLogBox);

    for (auto it = activity.Log.ScreenLines().rbegin(); it != activity.Log.ScreenLines().rend(); ++it) AddLine(*it);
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
    lbLogBox->insertItem(0, ScreenLineToRichText(line));
    while (lbLogBox->count() > kScreenLogLines) delete lbLogBox->takeItem(lbLogBox->count() - 1);
}

}  // namespace parvex
