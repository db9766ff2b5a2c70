// Version record: a name and three numbers, rendered as "name: major.minor.build".
#include <cstdio>
#include <cstring>

#include <qbxl2/objects.h>

CVersionInfo::CVersionInfo(char* name, long major, long minor, long build)
    : major(static_cast<int32_t>(major)),
      minor(static_cast<int32_t>(minor)),
      build(static_cast<int32_t>(build))
{
    // A longer name is cut so that it always fits with its terminator.
    size_t length = name != nullptr ? strnlen(name, sizeof this->name - 1) : 0;
    if (length > 0)
        memcpy(this->name, name, length);
    this->name[length] = '\0';
    text[0] = '\0';
}

CVersionInfo::~CVersionInfo() {}

char* CVersionInfo::ToString()
{
    snprintf(text, sizeof text, "%s: %i.%i.%i", name, static_cast<int>(major),
             static_cast<int>(minor), static_cast<int>(build));
    return text;
}
