// Screenshots of windows under test, saved (not compared) into
// $PARVEX_ARTIFACTS, else into the test's build folder (PARVEX_ARTIFACT_DIR).
#pragma once

#include <QDir>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace parvex::test {

inline QString ArtifactFolder() {
    const QString configured = qEnvironmentVariable("PARVEX_ARTIFACTS");
    return configured.isEmpty() ? QString(PARVEX_ARTIFACT_DIR) : configured;
}

inline void SaveScreenshot(QWidget& widget, const QString& name) {
    QDir().mkpath(ArtifactFolder());
    const QString file = ArtifactFolder() + "/" + name;
    EXPECT_TRUE(widget.grab().save(file)) << file.toStdString();
}

}  // namespace parvex::test
