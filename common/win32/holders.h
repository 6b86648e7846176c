// Small owners of Win32 resources: each closes what it holds when it goes
// out of scope, so a function may return on any path without a clean-up
// block. They do not inherit from anything; each converts to the raw value
// so it can be passed straight to the API.
//
// One rule for "open": a holder is open when its value is neither of the
// API's two failure values. For kernel handles both INVALID_HANDLE_VALUE
// (what CreateFile and FindFirstFile return) and NULL (what most other
// calls return, and what a zeroed record holds) mean "not open".
//
// Use:   HandleHolder file(CreateFileA(...));  if (!file.IsOpen()) return;
//        KeyHolder key;  RegOpenKeyExA(root, path, 0, KEY_READ, key.Receive());
#pragma once
#include <winsock.h>
#include <windows.h>
#include <ddeml.h>

// Owner of one value of Traits::Type. Traits gives the empty value, the open
// test and the close call; see the typedefs below.
template <typename Traits>
struct Holder {
    typedef typename Traits::Type Type;
    Type value;

    Holder() : value(Traits::Empty()) {}
    explicit Holder(Type v) : value(v) {}
    ~Holder() { Reset(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    Holder(Holder&& other) : value(other.Release()) {}
    Holder& operator=(Holder&& other)
    {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    bool IsOpen() const { return Traits::IsOpen(value); }
    Type Get() const { return value; }
    operator Type() const { return value; }

    // Closes what is held and takes v (the empty value by default).
    void Reset(Type v = Traits::Empty())
    {
        if (Traits::IsOpen(value)) Traits::Close(value);
        value = v;
    }
    // Gives up ownership without closing.
    Type Release()
    {
        Type v = value;
        value = Traits::Empty();
        return v;
    }
    // For APIs that return the value through a pointer: closes what is held
    // first. A call that fails may leave garbage there; IsOpen after a
    // failed call is only meaningful when the API leaves the value alone,
    // so check the call's result.
    Type* Receive()
    {
        Reset();
        return &value;
    }
};

struct KernelHandleTraits {
    typedef HANDLE Type;
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    static bool IsOpen(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    static void Close(HANDLE h) { CloseHandle(h); }
};
// Files, folders opened for a probe, threads, events, mutexes.
typedef Holder<KernelHandleTraits> HandleHolder;

struct FindHandleTraits {
    typedef HANDLE Type;
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    static bool IsOpen(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    static void Close(HANDLE h) { FindClose(h); }
};
// A FindFirstFile search.
typedef Holder<FindHandleTraits> FindHolder;

struct RegistryKeyTraits {
    typedef HKEY Type;
    static HKEY Empty() { return nullptr; }
    static bool IsOpen(HKEY k) { return k != nullptr; }
    static void Close(HKEY k) { RegCloseKey(k); }
};
// An opened or created registry key (never one of the predefined roots).
typedef Holder<RegistryKeyTraits> KeyHolder;

struct SocketTraits {
    typedef SOCKET Type;
    static SOCKET Empty() { return INVALID_SOCKET; }
    static bool IsOpen(SOCKET s) { return s != INVALID_SOCKET; }
    static void Close(SOCKET s) { closesocket(s); }
};
typedef Holder<SocketTraits> SocketHolder;

struct ModuleTraits {
    typedef HMODULE Type;
    static HMODULE Empty() { return nullptr; }
    static bool IsOpen(HMODULE m) { return m != nullptr; }
    static void Close(HMODULE m) { FreeLibrary(m); }
};
// A library from LoadLibrary.
typedef Holder<ModuleTraits> ModuleHolder;

struct LocalMemoryTraits {
    typedef HLOCAL Type;
    static HLOCAL Empty() { return nullptr; }
    static bool IsOpen(HLOCAL m) { return m != nullptr; }
    static void Close(HLOCAL m) { LocalFree(m); }
};
// Memory from LocalAlloc.
typedef Holder<LocalMemoryTraits> LocalMemoryHolder;

template <typename Object>
struct GdiObjectTraits {
    typedef Object Type;
    static Object Empty() { return nullptr; }
    static bool IsOpen(Object o) { return o != nullptr; }
    static void Close(Object o) { DeleteObject(o); }
};
// GDI objects that the program created (never stock objects, and never one
// that is still selected into a device context when the holder ends).
typedef Holder<GdiObjectTraits<HBRUSH>> BrushHolder;
typedef Holder<GdiObjectTraits<HFONT>> FontHolder;
typedef Holder<GdiObjectTraits<HPALETTE>> PaletteHolder;
typedef Holder<GdiObjectTraits<HBITMAP>> BitmapHolder;

struct DdeConversationTraits {
    typedef HCONV Type;
    static HCONV Empty() { return nullptr; }
    static bool IsOpen(HCONV c) { return c != nullptr; }
    static void Close(HCONV c) { DdeDisconnect(c); }
};
typedef Holder<DdeConversationTraits> DdeConversationHolder;

struct DdeDataTraits {
    typedef HDDEDATA Type;
    static HDDEDATA Empty() { return nullptr; }
    static bool IsOpen(HDDEDATA d) { return d != nullptr; }
    static void Close(HDDEDATA d) { DdeFreeDataHandle(d); }
};
// Data that the program owns (from DdeCreateDataHandle or a transaction's
// result), not data passed to a DDE callback.
typedef Holder<DdeDataTraits> DdeDataHolder;

// A window's device context from GetDC, released to the same window.
struct WindowDcHolder {
    HWND window;
    HDC dc;

    explicit WindowDcHolder(HWND w) : window(w), dc(GetDC(w)) {}
    ~WindowDcHolder() { if (dc) ReleaseDC(window, dc); }
    WindowDcHolder(const WindowDcHolder&) = delete;
    WindowDcHolder& operator=(const WindowDcHolder&) = delete;
    bool IsOpen() const { return dc != nullptr; }
    operator HDC() const { return dc; }
};

// A DDE string handle, freed in the DDE instance that made it.
struct DdeStringHolder {
    DWORD instance;
    HSZ text;

    DdeStringHolder(DWORD inst, const char* s)
        : instance(inst), text(DdeCreateStringHandleA(inst, s, CP_WINANSI)) {}
    ~DdeStringHolder() { if (text) DdeFreeStringHandle(instance, text); }
    DdeStringHolder(const DdeStringHolder&) = delete;
    DdeStringHolder& operator=(const DdeStringHolder&) = delete;
    bool IsOpen() const { return text != nullptr; }
    operator HSZ() const { return text; }
};

// The file handle slots of the mail records (FileHandle, a void*): closes
// the handle when it is open and leaves the slot empty (0).
inline void CloseHandleSlot(void*& slot)
{
    if (KernelHandleTraits::IsOpen(static_cast<HANDLE>(slot))) CloseHandle(static_cast<HANDLE>(slot));
    slot = nullptr;
}

// The open test for such a slot.
inline bool IsHandleOpen(const void* slot)
{
    return KernelHandleTraits::IsOpen(const_cast<HANDLE>(slot));
}
