#pragma once

// Driving the WeChat window from a test as a user does.

#include "chat/FormChat.h"

#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include <optional>

// Clicks the contact named name on the Friends list and waits up to 60 s for its page. The
// page's load result, or nothing when there is no such contact or no page came.
inline std::optional<bool> showFriendPage(TFormChat& chat, const QString& name)
{
    const auto items = chat.lstFriends->findItems(name, Qt::MatchExactly);
    if (items.size() != 1)
        return std::nullopt;
    QSignalSpy shown(&chat, &TFormChat::pageShown);
    QTest::mouseClick(chat.lstFriends->viewport(), Qt::LeftButton, {},
                      chat.lstFriends->visualItemRect(items.first()).center());
    if (!QTest::qWaitFor([&] { return shown.count() >= 1; }, 60000))
        return std::nullopt;
    return shown.first().first().toBool();
}
