#pragma once

#include "chat/ConversationSource.h"

#include <functional>
#include <memory>

class TContactNames;
struct TMessageAttachment;

// An attachment as a medium of an entry, its file at catalog Key key (empty: not listed).
TEntryMedia attachmentMedium(const TMessageAttachment& attachment, const QString& key);

// The phone's Messages database (sms.db, through TMessagesStore) as a conversation source: the
// same conversations, titles, senders, group events, attachments, reactions and edits the
// Messages window shows, in the form every conversation view shares.
class TMessagesSource final : public TConversationSource
{
public:
    // path: a readable sms.db. names: borrowed, must outlive the source. keyOf: the catalog Key
    // of an attachment's file, empty when the catalog has none. Throws Error when the file is no
    // Messages database.
    TMessagesSource(const QString& path, const TContactNames& names,
                    std::function<QString(const TMessageAttachment&)> keyOf);
    ~TMessagesSource() override;

    QString appName() const override;
    std::vector<TSourceConversation> conversations() const override;
    std::vector<TChatEntry> entries(const QString& conversationId) const override;
    void search(const QString& text, const TSearchSink& sink) const override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
