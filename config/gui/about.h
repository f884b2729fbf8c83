// The about box: the product, the program's description and version, and a
// small animation (a file travelling from the server to a client) that runs
// while the box is shown.
//
// Controls (objectName = name): lblProduct, lblVersion, lblAnimation (its
// picture is the current frame), timAnimation, btnOk.
#pragma once

#include <QDialog>
#include <QPixmap>

class QLabel;
class QTimer;

namespace parvex {

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);
    bool Animating() const;
    int Frame() const { return frame_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Step();

    QLabel* lblAnimation = nullptr;
    QTimer* timAnimation = nullptr;
    int frame_ = 0;
};

// The animation's frames, one after another; after the last the first again.
inline constexpr int kAboutAnimationFrames = 36;
QPixmap AboutAnimationFrame(int frame);

}  // namespace parvex
