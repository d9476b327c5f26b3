// A contact card shared in a chat (WhatsApp's ZVCARDSTRING): text read as vCard lines.
#include "FuzzSupport.h"
#include "tables/VCard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const TVCardContact contact = readVCardContact(text);
    if (contact.numbers.size() > 32)
        __builtin_trap();
    return 0;
}
