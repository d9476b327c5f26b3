#pragma once

#include "ModalTestSupport.h"
#include "app/DmGlobal.h"
#include "app/FormMain.h"

#include <QComboBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

#include <functional>

// Loads the one backup of the user's data folder in the real main window, presses the data
// button buttonOf names (disabled until the backup is loaded; its text caption when given) and
// runs walk inside the chat window of type Window it opens; returns when that window closes.
template <class Window>
void walkChatWindow(const std::function<QToolButton*(TFormMain&)>& buttonOf,
                    const std::function<void(Window&)>& walk, const QString& caption = QString())
{
    TdmGlobal dm;
    TFormMain form(dm);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.cbbBackup->count(), 1);
    form.cbbBackup->setCurrentIndex(0);
    QTRY_VERIFY(form.btnNext->isEnabled());
    QToolButton* button = buttonOf(form);
    QVERIFY(!button->isEnabled());
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(form.tbcMain->currentWidget(), form.tabMain, 30000);
    QTRY_VERIFY(button->isEnabled());
    if (!caption.isEmpty())
        QCOMPARE(button->text(), caption);
    bool walked = false;
    whenShown<Window>([&](Window& w) {
        walked = true;
        walk(w);
    });
    QTest::mouseClick(button, Qt::LeftButton); // returns when the window closes
    QVERIFY(walked);
}
