// Windows side of who may do what to OutFile: whether the run may write it,
// asked without opening it for writing, and whether a replacement has its
// owner and access list, so that a replace never widens access.
//
//   Access, SameAccess, HasAccessOf   a replacement's access against OutFile's
//   MayWrite                          the system's access check, made sure of
#include "windows/files.hpp"  // first: windows.h, which aclapi.h needs

#include <aclapi.h>

#include <cstring>

#include "windows/place.hpp"

namespace platform {
namespace windows {

namespace {

// A file's owner and access list, as the system reports them.
struct Access {
    PSECURITY_DESCRIPTOR descriptor = nullptr;  // holds the two below
    PSID owner = nullptr;
    PACL list = nullptr;
    bool isProtected = false;  // takes nothing from its directory
    Access() = default;
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    ~Access() { LocalFree(descriptor); }
    bool Read(HANDLE handle) {
        constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        if (GetSecurityInfo(handle, SE_FILE_OBJECT, kWhat, &owner, nullptr, &list, nullptr, &descriptor) !=
            ERROR_SUCCESS) {
            return false;
        }
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        isProtected = GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
        return true;
    }
};

// Two access lists grant and deny alike: the same entries in the same order.
bool SameList(PACL a, PACL b) {
    if (a == nullptr || b == nullptr) return a == b;  // no list grants everything
    if (a->AceCount != b->AceCount) return false;
    for (DWORD i = 0; i < a->AceCount; ++i) {
        void* x = nullptr;
        void* y = nullptr;
        if (!GetAce(a, i, &x) || !GetAce(b, i, &y)) return false;
        const WORD size = static_cast<const ACE_HEADER*>(x)->AceSize;
        if (size != static_cast<const ACE_HEADER*>(y)->AceSize || std::memcmp(x, y, size) != 0) return false;
    }
    return true;
}

bool SameAccess(const Access& a, const Access& b) {
    // A volume without security (FAT) gives neither an owner nor a list.
    const bool sameOwner = a.owner == nullptr || b.owner == nullptr ? a.owner == b.owner : EqualSid(a.owner, b.owner) != 0;
    return sameOwner && a.isProtected == b.isProtected && SameList(a.list, b.list);
}

}  // namespace

// The replacement `text` has the owner and access list of OutFile `old`, as
// a new file in that directory mostly has (both take what the directory
// passes on). Where they differ, OutFile is written into instead, so that
// the replace never widens access. Setting the old list on the replacement
// would not do: Wine keeps a file's list as its Unix mode, and what it reads
// back matches the old list while the mode has grown.
bool HasAccessOf(HANDLE old, HANDLE text) {
    Access before;
    Access now;
    return before.Read(old) && now.Read(text) && SameAccess(before, now);
}

// The process may write OutFile, open as `handle` with `rights`: the system's
// own access check against its access list, on a volume that takes writes.
// A refusal is made sure of by an open for writing, closed at once, as is a
// file whose access list may not be read: only then may a write open happen
// before the first difference, for a file the run is most likely refused.
bool MayWrite(const wchar_t* path, HANDLE handle, DWORD rights) {
    if ((rights & GENERIC_WRITE) != 0) return true;
    DWORD flags = 0;
    if (GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_READ_ONLY_VOLUME) != 0) {
        return false;
    }
    if ((rights & READ_CONTROL) != 0) {
        static unsigned char descriptor[1 << 16];
        DWORD size = 0;
        constexpr SECURITY_INFORMATION kWhat =
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        HANDLE token = nullptr;
        HANDLE impersonation = nullptr;
        BOOL granted = FALSE;
        if (GetKernelObjectSecurity(handle, kWhat, descriptor, sizeof descriptor, &size) &&
            OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token) &&
            DuplicateToken(token, SecurityImpersonation, &impersonation)) {
            GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
            DWORD wanted = FILE_WRITE_DATA | FILE_APPEND_DATA;
            MapGenericMask(&wanted, &mapping);
            alignas(PRIVILEGE_SET) unsigned char privileges[256];
            DWORD length = sizeof privileges;
            DWORD given = 0;
            if (!AccessCheck(descriptor, impersonation, wanted, &mapping, reinterpret_cast<PPRIVILEGE_SET>(privileges),
                             &length, &given, &granted)) {
                granted = FALSE;
            }
        }
        if (impersonation != nullptr) CloseHandle(impersonation);
        if (token != nullptr) CloseHandle(token);
        if (granted) return true;
    }
    HANDLE probe = INVALID_HANDLE_VALUE;
    const bool opened = Retried([&] {
        probe = CreateFileW(path, GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
        return probe != INVALID_HANDLE_VALUE;
    });
    if (opened) CloseHandle(probe);
    return opened;
}

}  // namespace windows
}  // namespace platform
