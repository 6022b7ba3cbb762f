// SPDX-License-Identifier: MIT
#include "platform/Win.h"

#include <malloc.h>

#include <QStringDecoder>
#include <cstring>

QString Widen(UINT codePage, const char* bytes, int length) {
    if (!bytes) return {};
    const qsizetype size = length < 0 ? qsizetype(std::strlen(bytes)) : qsizetype(length);
    // QStringDecoder drops a leading byte-order mark unless given ConvertInitialBom; a name that
    // starts with one would then show exactly like a name without it, so every character is
    // kept. Stateless: a sequence cut short at the end is shown replaced, not kept back for input
    // that never comes.
    QStringDecoder decoder(
        codePage == CP_UTF8 ? QStringConverter::Utf8 : QStringConverter::System,
        QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    return decoder.decode(QByteArrayView(bytes, size));
}

void HeapSetInformation() {
#if defined(M_CHECK_ACTION) && !defined(__SANITIZE_ADDRESS__)
    mallopt(M_CHECK_ACTION, 3);
#endif
}
