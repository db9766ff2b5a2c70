#ifndef QBX_TESTS_SUPPORT_ENVIRONMENT_H
#define QBX_TESTS_SUPPORT_ENVIRONMENT_H

// Environment variables and the process id, the same on POSIX and Windows.
// The Windows C runtime cannot hold a variable with an empty value: setting
// one to "" removes it there.

namespace qbx::test {

void SetVariable(const char* name, const char* value);
void UnsetVariable(const char* name);
long ProcessId();

}  // namespace qbx::test

#endif
