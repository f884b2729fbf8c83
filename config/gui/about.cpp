#include "config/gui/about.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace parvex {

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName("frmAbout");
    setWindowTitle("About");
    auto* layout = new QVBoxLayout(this);
    auto* product = new QLabel("Parvex FTP Server", this);
    product->setObjectName("lblProduct");
    QFont font = product->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.5);
    product->setFont(font);
    layout->addWidget(product, 0, Qt::AlignHCenter);
    auto* version = new QLabel(QCoreApplication::applicationName() + " - " + QCoreApplication::applicationVersion(), this);
    version->setObjectName("lblVersion");
    layout->addWidget(version, 0, Qt::AlignHCenter);
    lblAnimation = new QLabel(this);
    lblAnimation->setObjectName("lblAnimation");
    lblAnimation->setAlignment(Qt::AlignCenter);
    lblAnimation->setMinimumWidth(200);
    layout->addWidget(lblAnimation);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("btnOk");
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(buttons);

    timAnimation = new QTimer(this);
    timAnimation->setObjectName("timAnimation");
    timAnimation->setInterval(150);
    connect(timAnimation, &QTimer::timeout, this, &TfrmAbout::Step);
    Step();
}

bool TfrmAbout::Animating() const { return timAnimation->isActive(); }

void TfrmAbout::Step() {
    // A file travelling between two machines.
    constexpr int kWidth = 12;
    const int position = frame_++ % kWidth;
    QString track(kWidth, QChar('-'));
    track[position] = QChar(0x25A0);
    lblAnimation->setText(QString::fromUtf8("\u25A3 ") + track + QString::fromUtf8(" \u25A3"));
}

void TfrmAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    timAnimation->start();
}

void TfrmAbout::hideEvent(QHideEvent* event) {
    timAnimation->stop();
    QDialog::hideEvent(event);
}

}  // namespace parvex
