#include "utf8prefix.h"

int utf8Prefix(const QByteArray &text, int units)
{
    int end = 0;
    while (end < text.size() && text.at(end) != '\0' && text.at(end) != '\n' &&
           text.at(end) != '\r') {
        const auto lead = uchar(text.at(end));
        int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xe  ? 3
                     : (lead >> 3) == 0x1e ? 4
                                           : 1;
        for (int i = 1; i < length; ++i) {
            if (end + i >= text.size() || (uchar(text.at(end + i)) >> 6) != 0x2) {
                length = 1;
                break;
            }
        }
        units -= length == 4 ? 2 : 1;
        if (units < 0)
            break;
        end += length;
    }
    return end;
}
