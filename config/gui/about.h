// The about box: the product, its description and version, and a small
// animation that runs while the box is shown.
//
// Controls (objectName = name): lblProduct, lblVersion, lblAnimation,
// timAnimation, btnOk.
#pragma once

#include <QDialog>

class QLabel;
class QTimer;

namespace parvex {

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);
    bool Animating() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Step();

    QLabel* lblAnimation = nullptr;
    QTimer* timAnimation = nullptr;
    int frame_ = 0;
};

}  // namespace parvex
