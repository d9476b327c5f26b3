#pragma once

#include "chat/ConversationSource.h"

#include <functional>
#include <memory>

class TContactNames;

// WhatsApp's ChatStorage.sqlite (in the app-group container
// AppDomainGroup-group.net.whatsapp.WhatsApp.shared, or ...WhatsAppSMB.shared for the Business
// app) as a conversation source.
class TWhatsAppStore final : public TConversationSource
{
public:
    // path: a readable copy of ChatStorage.sqlite (its -wal beside it when the backup has one).
    // names: the address book's names, borrowed; it must outlive the store. keyOfPath: the
    // catalog Key of a file of the app's container by its relative path ("Message/Media/..."),
    // empty when the catalog does not list it. Throws Error when the file cannot be opened or
    // has no chats and messages tables.
    TWhatsAppStore(const QString& path, const TContactNames& names,
                   std::function<QString(const QString& path)> keyOfPath);
    ~TWhatsAppStore() override;

    QString appName() const override;
    std::vector<TSourceConversation> conversations() const override;
    std::vector<TChatEntry> entries(const QString& conversationId) const override;
    void search(const QString& text, const TSearchSink& sink) const override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// "+4915112345678" for "4915112345678@s.whatsapp.net" (also with a ":device" part); the JID
// itself when its user part is not a number.
QString whatsAppNumber(const QString& jid);
