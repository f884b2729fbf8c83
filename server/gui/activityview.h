// The view of one profile's activity in the server's main window: the state
// caption and the on-screen log, newest line first.
#pragma once

#include <QPointer>
#include <QWidget>

#include <string>

class QLabel;
class QListWidget;

namespace parvex {

class ActivityLineDelegate;
class TActivity;

class TfrmActivity : public QWidget {
    Q_OBJECT
public:
    explicit TfrmActivity(TActivity& activity, QWidget* parent = nullptr);
    ~TfrmActivity() override;

    QListWidget* LogBox() const { return lbLogBox; }
    QString Caption() const;

private:
    void AddLine(const std::string& line);

    QPointer<TActivity> activity_;
    QLabel* pnlActivity = nullptr;
    QListWidget* lbLogBox = nullptr;
    ActivityLineDelegate* lineDelegate_ = nullptr;
};

// A screen line of the activity log as Qt rich text: its FONT tags with the
// class library's colour names become styled spans.
QString ScreenLineToRichText(const std::string& line);

}  // namespace parvex
