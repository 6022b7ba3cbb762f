#include "platform/Win.h"

#include <malloc.h>

#include <cstring>

QString Widen(UINT codePage, const char* bytes, int length) {
    if (!bytes) return {};
    const qsizetype size = length < 0 ? qsizetype(std::strlen(bytes)) : qsizetype(length);
    return codePage == CP_UTF8 ? QString::fromUtf8(bytes, size)
                               : QString::fromLocal8Bit(bytes, size);
}

void HeapSetInformation() {
#if defined(M_CHECK_ACTION) && !defined(__SANITIZE_ADDRESS__)
    mallopt(M_CHECK_ACTION, 3);
#endif
}
