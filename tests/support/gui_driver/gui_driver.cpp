// gui_driver: drives the windows of another program for the GUI tests.
//
// One process serves a whole test scenario. Requests come one per line on
// standard input, a command word followed by tab-separated key=value
// arguments; values carry %XX escapes for tabs, line breaks, percent signs
// and any byte that is not printable ASCII. Texts sent and received are
// UTF-8 on the wire; the driver converts them from and to the system's ANSI
// code page, so a test can type Shift_JIS names on a Japanese system.
// Every request gets exactly one JSON line back:
//   {"ok":true, ...}   or   {"ok":false,"code":3,"error":"timeout","message":"..."}
// Waiting commands poll with a bound (timeout=ms); nothing sleeps blindly.
//
// Started with a command as its arguments (gui_driver.exe wait_window
// class=SetupD timeout=5000) it runs that one command, prints the answer and
// exits with the code: 0 done, 2 bad request, 3 timeout, 4 not found,
// 5 refused (control hidden or disabled), 6 failed. With --hold it only
// keeps a hidden window until it is ended (see main).
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

enum DriverCode { CODE_OK = 0, CODE_BAD_REQUEST = 2, CODE_TIMEOUT = 3, CODE_NOT_FOUND = 4,
                  CODE_REFUSED = 5, CODE_FAILED = 6 };

const DWORD kSendTimeout = 5000;   // ms for one message sent to the target
const DWORD kPollInterval = 20;    // ms between two looks of a bounded wait

typedef std::map<std::string, std::string> Args;

// ------------------------------------------------------------------ output

std::string g_out;   // the answer being built

void JsonString(std::string &out, const std::string &utf8) {
    out += '"';
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                wsprintfA(buf, "\\u%04x", c);
                out += buf;
            } else {
                out += (char)c;
            }
        }
    }
    out += '"';
}

std::string AnsiToUtf8(const std::string &ansi) {
    if (ansi.empty()) return ansi;
    int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), (int)ansi.size(), NULL, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), (int)ansi.size(), &wide[0], n);
    int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, NULL, 0, NULL, NULL);
    std::string utf8(m, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, &utf8[0], m, NULL, NULL);
    return utf8;
}

std::string WideToUtf8(const wchar_t *wide) {
    int m = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
    std::string utf8(m > 0 ? m - 1 : 0, '\0');
    if (m > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], m, NULL, NULL);
    return utf8;
}

std::string Utf8ToAnsi(const std::string &utf8) {
    if (utf8.empty()) return utf8;
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), NULL, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &wide[0], n);
    int m = WideCharToMultiByte(CP_ACP, 0, wide.data(), n, NULL, 0, NULL, NULL);
    std::string ansi(m, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), n, &ansi[0], m, NULL, NULL);
    return ansi;
}

std::string HexOf(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Small builder for one JSON object.
struct Json {
    std::string text = "{";
    bool first = true;
    void Key(const char *key) {
        if (!first) text += ',';
        first = false;
        JsonString(text, key);
        text += ':';
    }
    Json &Str(const char *key, const std::string &utf8) { Key(key); JsonString(text, utf8); return *this; }
    Json &Ansi(const char *key, const std::string &ansi) { return Str(key, AnsiToUtf8(ansi)); }
    Json &Int(const char *key, long long v) { Key(key); text += std::to_string(v); return *this; }
    Json &Bool(const char *key, bool v) { Key(key); text += v ? "true" : "false"; return *this; }
    Json &Raw(const char *key, const std::string &raw) { Key(key); text += raw; return *this; }
    std::string Done() const { return text + "}"; }
};

std::string RectJson(const RECT &r) {
    char buf[96];
    wsprintfA(buf, "[%d,%d,%d,%d]", (int)r.left, (int)r.top, (int)(r.right - r.left),
              (int)(r.bottom - r.top));
    return buf;
}

std::string HwndText(HWND hwnd) { return std::to_string((unsigned long long)(ULONG_PTR)hwnd); }

// A failure answer; returns the code so that handlers can `return Fail(...)`.
int Fail(int code, const char *error, const std::string &message) {
    Json j;
    j.Bool("ok", false).Int("code", code).Str("error", error).Str("message", message);
    g_out = j.Done();
    return code;
}

int Ok(Json &j) {
    std::string body = j.Done();
    g_out = "{\"ok\":true,\"code\":0" + (body.size() > 2 ? "," + body.substr(1) : "}");
    return CODE_OK;
}

int Ok() {
    Json j;
    return Ok(j);
}

// ------------------------------------------------------------------ request parsing

std::string Unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            char hex[3] = {s[i + 1], s[i + 2], 0};
            out += (char)strtol(hex, NULL, 16);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool ParseRequest(const std::vector<std::string> &words, std::string &command, Args &args) {
    if (words.empty()) return false;
    command = words[0];
    for (size_t i = 1; i < words.size(); ++i) {
        size_t eq = words[i].find('=');
        if (eq == std::string::npos) return false;
        args[words[i].substr(0, eq)] = Unescape(words[i].substr(eq + 1));
    }
    return true;
}

bool Has(const Args &a, const char *k) { return a.count(k) != 0; }
std::string Get(const Args &a, const char *k, const char *def = "") {
    auto it = a.find(k);
    return it == a.end() ? std::string(def) : it->second;
}
long long GetInt(const Args &a, const char *k, long long def) {
    auto it = a.find(k);
    return it == a.end() || it->second.empty() ? def : strtoll(it->second.c_str(), NULL, 0);
}
HWND GetHwnd(const Args &a, const char *k = "hwnd") {
    return (HWND)(ULONG_PTR)GetInt(a, k, 0);
}

// ------------------------------------------------------------------ window facts

std::string ClassOf(HWND hwnd) {
    char buf[256] = "";
    GetClassNameA(hwnd, buf, sizeof buf);
    return buf;
}

// The text through WM_GETTEXT (controls of another process answer only that).
bool TextOf(HWND hwnd, std::string &text) {
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutA(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeout, &len))
        return false;
    std::vector<char> buf(len + 2, 0);
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutA(hwnd, WM_GETTEXT, buf.size(), (LPARAM)buf.data(), SMTO_ABORTIFHUNG,
                             kSendTimeout, &got))
        return false;
    text.assign(buf.data(), strlen(buf.data()));
    return true;
}

DWORD PidOf(HWND hwnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid;
}

// ------------------------------------------------------------------ the probe library
//
// Font handles belong to the process that made them, so the LOGFONT behind
// WM_GETFONT is read inside the target: gui_probe.dll is loaded there with a
// remote thread and its GuiProbeFont runs on a block in the target's memory.

struct ProbeBlock {
    HWND window;
    HFONT font;
    LOGFONTA logFont;
    int ok;
};

struct RemoteProbe {
    HANDLE process = NULL;
    LPTHREAD_START_ROUTINE probeFont = NULL;
};
std::map<DWORD, RemoteProbe> g_probes;
std::map<DWORD, HANDLE> g_started;   // processes this driver started, by id

std::string ProbePath() {
    char path[MAX_PATH];
    GetModuleFileNameA(NULL, path, MAX_PATH);
    char *slash = strrchr(path, '\\');
    if (slash) slash[1] = 0;
    return std::string(path) + "gui_probe.dll";
}

bool RunRemote(HANDLE process, LPTHREAD_START_ROUTINE start, void *param, DWORD *result) {
    HANDLE thread = CreateRemoteThread(process, NULL, 0, start, param, 0, NULL);
    if (!thread) return false;
    bool done = WaitForSingleObject(thread, kSendTimeout) == WAIT_OBJECT_0;
    if (done && result) GetExitCodeThread(thread, result);
    CloseHandle(thread);
    return done;
}

BYTE *RemoteModuleBase(DWORD pid, const char *name) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    if (snap == INVALID_HANDLE_VALUE) return NULL;
    MODULEENTRY32 entry;
    entry.dwSize = sizeof entry;
    BYTE *base = NULL;
    for (BOOL more = Module32First(snap, &entry); more; more = Module32Next(snap, &entry)) {
        if (lstrcmpiA(entry.szModule, name) == 0) {
            base = entry.modBaseAddr;
            break;
        }
    }
    CloseHandle(snap);
    return base;
}

std::string g_probeError;

RemoteProbe *ProbeFor(DWORD pid) {
    auto found = g_probes.find(pid);
    if (found != g_probes.end()) return found->second.probeFont ? &found->second : NULL;
    RemoteProbe &probe = g_probes[pid];
    std::string dll = ProbePath();
    HMODULE local = LoadLibraryA(dll.c_str());
    if (!local) { g_probeError = "cannot load " + dll; return NULL; }
    BYTE *localEntry = (BYTE *)GetProcAddress(local, "GuiProbeFont");
    if (!localEntry) { g_probeError = "no GuiProbeFont"; return NULL; }
    probe.process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
    if (!probe.process) { g_probeError = "OpenProcess failed"; return NULL; }
    void *remoteName = VirtualAllocEx(probe.process, NULL, dll.size() + 1, MEM_COMMIT,
                                      PAGE_READWRITE);
    if (!remoteName) return NULL;
    WriteProcessMemory(probe.process, remoteName, dll.c_str(), dll.size() + 1, NULL);
    LPTHREAD_START_ROUTINE loadLibrary = (LPTHREAD_START_ROUTINE)(void *)GetProcAddress(
        GetModuleHandleA("kernel32.dll"), "LoadLibraryA");
    DWORD loaded = 0;
    bool ran = RunRemote(probe.process, loadLibrary, remoteName, &loaded);
    // A thread still running past its bound may yet read the name: its
    // few bytes stay in the target rather than be freed under it.
    if (ran) VirtualFreeEx(probe.process, remoteName, 0, MEM_RELEASE);
    if (!ran || !loaded) { g_probeError = "remote LoadLibrary failed"; return NULL; }
    BYTE *remoteBase = RemoteModuleBase(pid, "gui_probe.dll");
    if (!remoteBase) { g_probeError = "probe not among the modules"; return NULL; }
    probe.probeFont = (LPTHREAD_START_ROUTINE)(remoteBase + (localEntry - (BYTE *)local));
    return &probe;
}

// The LOGFONT of the font a control draws with (WM_GETFONT asked inside the
// control's process: Wine answers it with 0 across processes).
bool RemoteLogFont(HWND control, bool &hasFont, LOGFONTA &logFont) {
    RemoteProbe *probe = ProbeFor(PidOf(control));
    if (!probe) return false;
    ProbeBlock block = {};
    block.window = control;
    void *remote = VirtualAllocEx(probe->process, NULL, sizeof block, MEM_COMMIT, PAGE_READWRITE);
    if (!remote) return false;
    WriteProcessMemory(probe->process, remote, &block, sizeof block, NULL);
    bool finished = RunRemote(probe->process, probe->probeFont, remote, NULL);
    bool ran = finished && ReadProcessMemory(probe->process, remote, &block, sizeof block, NULL);
    // A probe still running past its bound writes its answer later: freeing
    // the block under it would crash the program under test.
    if (finished) VirtualFreeEx(probe->process, remote, 0, MEM_RELEASE);
    if (!ran) {
        g_probeError = "the probe did not run";
        return false;
    }
    hasFont = block.font != NULL;
    if (hasFont && !block.ok) {
        g_probeError = "GetObject refused the font";
        return false;
    }
    logFont = block.logFont;
    return true;
}

std::string FontJson(HWND hwnd) {
    bool hasFont = false;
    LOGFONTA lf;
    if (!RemoteLogFont(hwnd, hasFont, lf)) {
        std::string err;
        JsonString(err, "font unreadable: " + g_probeError);
        return "{\"error\":" + err + "}";
    }
    if (!hasFont) return "null";
    Json j;
    j.Int("height", lf.lfHeight).Int("width", lf.lfWidth).Int("weight", lf.lfWeight)
        .Bool("italic", lf.lfItalic != 0).Int("charset", lf.lfCharSet)
        .Int("pitch_family", lf.lfPitchAndFamily).Ansi("face", lf.lfFaceName);
    return j.Done();
}

// ------------------------------------------------------------------ list boxes and trees

std::string ListItemsJson(HWND hwnd, bool combo, int &selection) {
    // Wide messages: Wine hands ANSI list texts of another process over as UTF-16.
    UINT countMsg = combo ? CB_GETCOUNT : LB_GETCOUNT;
    UINT lenMsg = combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN;
    UINT textMsg = combo ? CB_GETLBTEXT : LB_GETTEXT;
    DWORD_PTR count = 0, sel = (DWORD_PTR)-1;
    SendMessageTimeoutA(hwnd, countMsg, 0, 0, SMTO_ABORTIFHUNG, kSendTimeout, &count);
    SendMessageTimeoutA(hwnd, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG,
                        kSendTimeout, &sel);
    selection = (int)(LRESULT)sel;
    std::string out = "[";
    for (int i = 0; i < (int)(LRESULT)count; ++i) {
        DWORD_PTR len = 0;
        SendMessageTimeoutA(hwnd, lenMsg, i, 0, SMTO_ABORTIFHUNG, kSendTimeout, &len);
        std::vector<wchar_t> buf((LRESULT)len < 0 ? 2 : len * 2 + 2, 0);
        DWORD_PTR got = 0;
        SendMessageTimeoutW(hwnd, textMsg, i, (LPARAM)buf.data(), SMTO_ABORTIFHUNG, kSendTimeout,
                            &got);
        if (i) out += ',';
        JsonString(out, WideToUtf8(buf.data()));
    }
    return out + "]";
}

// Tree items live in the tree's process: TVM_GETITEM works on a block there.
struct TreeReader {
    HWND tree;
    HANDLE process = NULL;
    BYTE *remote = NULL;
    static const int kTextSize = 260;
    explicit TreeReader(HWND t) : tree(t) {
        process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, PidOf(t));
        if (process)
            remote = (BYTE *)VirtualAllocEx(process, NULL, sizeof(TVITEMA) + kTextSize,
                                            MEM_COMMIT, PAGE_READWRITE);
    }
    ~TreeReader() {
        if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
        if (process) CloseHandle(process);
    }
    bool Ready() const { return remote != NULL; }
    HTREEITEM Next(HTREEITEM item, UINT how) {
        DWORD_PTR r = 0;
        SendMessageTimeoutA(tree, TVM_GETNEXTITEM, how, (LPARAM)item, SMTO_ABORTIFHUNG,
                            kSendTimeout, &r);
        return (HTREEITEM)r;
    }
    bool Item(HTREEITEM item, TVITEMA &out, std::string &text) {
        TVITEMA tv = {};
        tv.mask = TVIF_TEXT | TVIF_STATE | TVIF_CHILDREN | TVIF_IMAGE | TVIF_SELECTEDIMAGE |
                  TVIF_HANDLE;
        tv.hItem = item;
        tv.stateMask = 0xFFFF;
        tv.pszText = (LPSTR)(remote + sizeof(TVITEMA));
        tv.cchTextMax = kTextSize;
        char zero[kTextSize] = {0};
        WriteProcessMemory(process, remote + sizeof(TVITEMA), zero, kTextSize, NULL);
        WriteProcessMemory(process, remote, &tv, sizeof tv, NULL);
        DWORD_PTR r = 0;
        if (!SendMessageTimeoutA(tree, TVM_GETITEMA, 0, (LPARAM)remote, SMTO_ABORTIFHUNG,
                                 kSendTimeout, &r) || !r)
            return false;
        ReadProcessMemory(process, remote, &out, sizeof out, NULL);
        char buf[kTextSize + 1] = {0};
        ReadProcessMemory(process, remote + sizeof(TVITEMA), buf, kTextSize, NULL);
        text = buf;
        return true;
    }
};

void TreeItemsJson(TreeReader &reader, HTREEITEM first, int level, const std::string &parent,
                   std::string &out) {
    for (HTREEITEM item = first; item; item = reader.Next(item, TVGN_NEXT)) {
        TVITEMA tv;
        std::string text;
        if (!reader.Item(item, tv, text)) continue;
        std::string path = parent.empty() ? text : parent + "\\" + text;
        if (out.size() > 1) out += ',';
        Json j;
        j.Ansi("text", text).Ansi("path", path).Int("level", level)
            .Bool("expanded", (tv.state & TVIS_EXPANDED) != 0)
            .Bool("expanded_once", (tv.state & TVIS_EXPANDEDONCE) != 0)
            .Bool("selected", (tv.state & TVIS_SELECTED) != 0)
            .Int("children", tv.cChildren).Int("image", tv.iImage)
            .Int("selected_image", tv.iSelectedImage);
        out += j.Done();
        HTREEITEM child = reader.Next(item, TVGN_CHILD);
        if (child) TreeItemsJson(reader, child, level + 1, path, out);
    }
}

// An item by its path of texts ("C:\Program Files"), compared without case.
HTREEITEM FindTreeItem(TreeReader &reader, const std::string &path) {
    HTREEITEM item = reader.Next(NULL, TVGN_ROOT);
    size_t start = 0;
    while (item) {
        size_t end = path.find('\\', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos
                                                                        : end - start);
        for (; item; item = reader.Next(item, TVGN_NEXT)) {
            TVITEMA tv;
            std::string text;
            if (reader.Item(item, tv, text) && lstrcmpiA(text.c_str(), part.c_str()) == 0) break;
        }
        if (!item || end == std::string::npos || end + 1 >= path.size()) return item;
        start = end + 1;
        item = reader.Next(item, TVGN_CHILD);
    }
    return NULL;
}

// ------------------------------------------------------------------ window listing

std::string WindowJson(HWND hwnd, HWND top, bool deep) {
    Json j;
    std::string cls = ClassOf(hwnd), text;
    TextOf(hwnd, text);
    RECT r;
    GetWindowRect(hwnd, &r);
    RECT rel = r;
    if (top && top != hwnd) {
        MapWindowPoints(NULL, top, (POINT *)&rel, 2);
    }
    j.Str("hwnd", HwndText(hwnd)).Int("id", (int)GetWindowLongPtrA(hwnd, GWLP_ID))
        .Str("class", cls).Ansi("text", text).Str("text_hex", HexOf(text))
        .Bool("visible", IsWindowVisible(hwnd) != 0).Bool("enabled", IsWindowEnabled(hwnd) != 0)
        .Raw("rect", RectJson(r)).Raw("client_rect", RectJson(rel))
        .Int("style", (unsigned)GetWindowLongA(hwnd, GWL_STYLE))
        .Int("exstyle", (unsigned)GetWindowLongA(hwnd, GWL_EXSTYLE))
        .Str("parent", HwndText(GetAncestor(hwnd, GA_PARENT)));
    if (deep) j.Raw("font", FontJson(hwnd));
    {
        int sel = -1;
        if (lstrcmpiA(cls.c_str(), "ListBox") == 0) {
            j.Raw("items", ListItemsJson(hwnd, false, sel)).Int("selection", sel);
        } else if (lstrcmpiA(cls.c_str(), "ComboBox") == 0) {
            j.Raw("items", ListItemsJson(hwnd, true, sel)).Int("selection", sel);
        } else if (lstrcmpiA(cls.c_str(), "Button") == 0) {
            DWORD_PTR state = 0;
            SendMessageTimeoutA(hwnd, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeout, &state);
            j.Int("checked", (int)state);
        } else if (lstrcmpiA(cls.c_str(), "Edit") == 0) {
            DWORD_PTR limit = 0;
            SendMessageTimeoutA(hwnd, EM_GETLIMITTEXT, 0, 0, SMTO_ABORTIFHUNG, kSendTimeout,
                                &limit);
            j.Int("limit", (long long)limit);
        } else if (lstrcmpiA(cls.c_str(), "msctls_progress32") == 0) {
            DWORD_PTR position = 0, high = 0;
            SendMessageTimeoutA(hwnd, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, kSendTimeout, &position);
            SendMessageTimeoutA(hwnd, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, kSendTimeout, &high);
            j.Int("position", (long long)position).Int("high", (long long)high);
        }
    }
    return j.Done();
}

struct TopQuery {
    std::string cls, title, titleContains;
    DWORD pid = 0;
    bool needVisible = true;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectTop(HWND hwnd, LPARAM param) {
    TopQuery &q = *(TopQuery *)param;
    if (q.pid && PidOf(hwnd) != q.pid) return TRUE;
    if (q.needVisible && !IsWindowVisible(hwnd)) return TRUE;
    if (!q.cls.empty() && lstrcmpiA(ClassOf(hwnd).c_str(), q.cls.c_str()) != 0) return TRUE;
    if (!q.title.empty() || !q.titleContains.empty()) {
        std::string caption;
        TextOf(hwnd, caption);
        if (!q.title.empty() && caption != q.title) return TRUE;
        if (!q.titleContains.empty() && caption.find(q.titleContains) == std::string::npos)
            return TRUE;
    }
    q.found.push_back(hwnd);
    return TRUE;
}

BOOL CALLBACK CollectChildren(HWND hwnd, LPARAM param) {
    ((std::vector<HWND> *)param)->push_back(hwnd);
    return TRUE;
}

std::vector<HWND> Descendants(HWND top) {
    std::vector<HWND> all;
    EnumChildWindows(top, CollectChildren, (LPARAM)&all);
    return all;
}

TopQuery QueryFrom(const Args &a) {
    TopQuery q;
    q.cls = Get(a, "class");
    q.title = Utf8ToAnsi(Get(a, "title"));
    q.titleContains = Utf8ToAnsi(Get(a, "title_contains"));
    q.pid = (DWORD)GetInt(a, "pid", 0);
    q.needVisible = GetInt(a, "visible", 1) != 0;
    return q;
}

// The control a request names: hwnd=, or window= with id=, label= (its
// text, "&" marks ignored) and/or class=
// (the first visible match among the window's descendants, hidden ones only
// when no visible one matches).
HWND ControlFrom(const Args &a, std::string &why) {
    if (Has(a, "hwnd")) {
        HWND hwnd = GetHwnd(a);
        if (!IsWindow(hwnd)) why = "no such window";
        return IsWindow(hwnd) ? hwnd : NULL;
    }
    HWND top = GetHwnd(a, "window");
    if (!IsWindow(top)) {
        why = "window= names no window";
        return NULL;
    }
    std::string text = Utf8ToAnsi(Get(a, "label"));
    std::string cls = Get(a, "class");
    HWND hidden = NULL;
    for (HWND child : Descendants(top)) {
        if (Has(a, "id") && GetWindowLongPtrA(child, GWLP_ID) != GetInt(a, "id", -1)) continue;
        if (!cls.empty() && lstrcmpiA(ClassOf(child).c_str(), cls.c_str()) != 0) continue;
        if (Has(a, "label")) {
            std::string t;
            TextOf(child, t);
            std::string plain;   // "&Next" matches "Next"
            for (char c : t)
                if (c != '&') plain += c;
            if (t != text && plain != text) continue;
        }
        if (IsWindowVisible(child)) return child;
        if (!hidden) hidden = child;
    }
    if (!hidden) why = "no control matches";
    return hidden;
}

// ------------------------------------------------------------------ commands

typedef int (*Handler)(const Args &);

// Where the programs this driver starts write: GUI_DRIVER_PROGRAM_LOG names
// a file they append to (a crash's backtrace from Wine's debugger lands
// there), else NUL. Given explicitly because a child without standard
// handles writes to the driver's own output under Wine, and a line there
// would be taken for an answer.
HANDLE ProgramOutput() {
    static HANDLE output = INVALID_HANDLE_VALUE;
    if (output != INVALID_HANDLE_VALUE) return output;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
    char path[MAX_PATH];
    DWORD got = GetEnvironmentVariableA("GUI_DRIVER_PROGRAM_LOG", path, sizeof path);
    if (got && got < sizeof path)
        output = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (output == INVALID_HANDLE_VALUE)
        output = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, OPEN_EXISTING, 0, NULL);
    return output;
}

int CmdStart(const Args &a) {
    std::string cmd = Utf8ToAnsi(Get(a, "cmd"));
    std::string dir = Utf8ToAnsi(Get(a, "dir"));
    if (cmd.empty()) return Fail(CODE_BAD_REQUEST, "bad_request", "start needs cmd=");
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    HANDLE output = ProgramOutput();
    BOOL inherit = FALSE;
    if (output != INVALID_HANDLE_VALUE) {
        // The only inheritable handle this driver makes.
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = si.hStdOutput = si.hStdError = output;
        inherit = TRUE;
    }
    PROCESS_INFORMATION pi;
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back(0);
    if (!CreateProcessA(NULL, line.data(), NULL, NULL, inherit, 0, NULL,
                        dir.empty() ? NULL : dir.c_str(), &si, &pi))
        return Fail(CODE_FAILED, "failed", "CreateProcess error " + std::to_string(GetLastError()));
    CloseHandle(pi.hThread);
    g_started[pi.dwProcessId] = pi.hProcess;
    Json j;
    j.Int("pid", pi.dwProcessId);
    return Ok(j);
}

int CmdWaitExit(const Args &a) {
    auto it = g_started.find((DWORD)GetInt(a, "pid", 0));
    if (it == g_started.end()) return Fail(CODE_NOT_FOUND, "not_found", "no process started as pid=");
    DWORD waited = WaitForSingleObject(it->second, (DWORD)GetInt(a, "timeout", 10000));
    if (waited != WAIT_OBJECT_0) return Fail(CODE_TIMEOUT, "timeout", "process still runs");
    DWORD code = 0;
    GetExitCodeProcess(it->second, &code);
    Json j;
    j.Int("exit_code", code);
    return Ok(j);
}

// Ends a process: one this driver started, or (a left-over of an earlier
// scenario) any process of this prefix named by its id.
int CmdKill(const Args &a) {
    DWORD pid = (DWORD)GetInt(a, "pid", 0);
    auto it = g_started.find(pid);
    HANDLE process = it != g_started.end()
                         ? it->second
                         : OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!process) return Fail(CODE_NOT_FOUND, "not_found", "no process with that pid");
    TerminateProcess(process, 99);
    WaitForSingleObject(process, kSendTimeout);
    if (it == g_started.end()) CloseHandle(process);
    return Ok();
}

int CmdWaitWindow(const Args &a) {
    TopQuery q = QueryFrom(a);
    DWORD timeout = (DWORD)GetInt(a, "timeout", 10000);
    DWORD start = GetTickCount();
    for (;;) {
        q.found.clear();
        EnumWindows(CollectTop, (LPARAM)&q);
        if (!q.found.empty()) {
            HWND hwnd = q.found[0];
            std::string caption;
            TextOf(hwnd, caption);
            Json j;
            j.Str("hwnd", HwndText(hwnd)).Str("class", ClassOf(hwnd)).Ansi("title", caption)
                .Int("pid", PidOf(hwnd)).Int("count", (int)q.found.size());
            return Ok(j);
        }
        if (GetTickCount() - start >= timeout) break;
        Sleep(kPollInterval);
    }
    return Fail(CODE_TIMEOUT, "timeout", "no window of class '" + q.cls + "' titled '" +
                                             AnsiToUtf8(q.title) + "' appeared");
}

int CmdWaitGone(const Args &a) {
    HWND hwnd = GetHwnd(a);
    DWORD timeout = (DWORD)GetInt(a, "timeout", 10000);
    DWORD start = GetTickCount();
    bool hidden = GetInt(a, "hidden", 0) != 0;   // also accept an invisible window
    while (IsWindow(hwnd) && !(hidden && !IsWindowVisible(hwnd))) {
        if (GetTickCount() - start >= timeout)
            return Fail(CODE_TIMEOUT, "timeout", "window still there");
        Sleep(kPollInterval);
    }
    return Ok();
}

int CmdWindows(const Args &a) {
    TopQuery q = QueryFrom(a);
    q.needVisible = GetInt(a, "visible", 0) != 0;
    EnumWindows(CollectTop, (LPARAM)&q);
    std::string list = "[";
    for (HWND hwnd : q.found) {
        if (list.size() > 1) list += ',';
        std::string w = WindowJson(hwnd, NULL, false);
        Json extra;
        extra.Int("pid", PidOf(hwnd)).Str("owner", HwndText(GetWindow(hwnd, GW_OWNER)));
        list += w.substr(0, w.size() - 1) + "," + extra.Done().substr(1);
    }
    Json j;
    j.Raw("windows", list + "]");
    return Ok(j);
}

int CmdInfo(const Args &a) {
    std::string why;
    HWND hwnd = ControlFrom(a, why);
    if (!hwnd) return Fail(CODE_NOT_FOUND, "not_found", why);
    // fonts=0 spares the probe thread in the target for a plain state query.
    std::string w = WindowJson(hwnd, GetAncestor(hwnd, GA_ROOT), GetInt(a, "fonts", 1) != 0);
    RECT client;
    GetClientRect(hwnd, &client);
    POINT origin = {0, 0};
    ClientToScreen(hwnd, &origin);
    OffsetRect(&client, origin.x, origin.y);
    WINDOWPLACEMENT wp;
    wp.length = sizeof wp;
    GetWindowPlacement(hwnd, &wp);
    Json j;
    j.Raw("window", w).Raw("client_screen_rect", RectJson(client))
        .Bool("iconic", IsIconic(hwnd) != 0).Bool("zoomed", IsZoomed(hwnd) != 0)
        .Bool("foreground", GetForegroundWindow() == hwnd).Int("pid", PidOf(hwnd))
        .Str("owner", HwndText(GetWindow(hwnd, GW_OWNER)))
        .Int("show_cmd", wp.showCmd);
    return Ok(j);
}

int CmdControls(const Args &a) {
    HWND top = GetHwnd(a);
    if (!IsWindow(top)) return Fail(CODE_NOT_FOUND, "not_found", "no such window");
    bool deep = GetInt(a, "fonts", 1) != 0;
    std::string list = "[";
    for (HWND child : Descendants(top)) {
        if (list.size() > 1) list += ',';
        list += WindowJson(child, top, deep);
    }
    std::string caption;
    TextOf(top, caption);
    Json j;
    j.Ansi("title", caption).Raw("window", WindowJson(top, NULL, deep)).Raw("controls", list + "]");
    return Ok(j);
}

// A control a user can operate: shown (with every ancestor) and enabled.
int Operable(HWND hwnd) {
    if (!IsWindowVisible(hwnd)) return Fail(CODE_REFUSED, "hidden", "the control is not visible");
    if (!IsWindowEnabled(hwnd)) return Fail(CODE_REFUSED, "disabled", "the control is disabled");
    return CODE_OK;
}

int CmdClick(const Args &a) {
    std::string why;
    HWND hwnd = ControlFrom(a, why);
    if (!hwnd) return Fail(CODE_NOT_FOUND, "not_found", why);
    if (int refused = Operable(hwnd)) return refused;
    // Posted, so that a modal loop the click opens does not hold the driver.
    PostMessageA(hwnd, BM_CLICK, 0, 0);
    return Ok();
}

int CmdSetText(const Args &a) {
    std::string why;
    HWND hwnd = ControlFrom(a, why);
    if (!hwnd) return Fail(CODE_NOT_FOUND, "not_found", why);
    if (int refused = Operable(hwnd)) return refused;
    std::string text = Has(a, "hex") ? Get(a, "hex") : Utf8ToAnsi(Get(a, "text"));
    if (Has(a, "hex")) {   // exact bytes, whatever the code page
        std::string hex = text;
        text.clear();
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            text += (char)strtol(hex.substr(i, 2).c_str(), NULL, 16);
    }
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutA(hwnd, WM_SETTEXT, 0, (LPARAM)text.c_str(), SMTO_ABORTIFHUNG,
                             kSendTimeout, &r))
        return Fail(CODE_FAILED, "failed", "WM_SETTEXT was not answered");
    return Ok();
}

// Characters as a keyboard would give them: WM_CHAR per byte (single-byte text).
int CmdType(const Args &a) {
    std::string why;
    HWND hwnd = ControlFrom(a, why);
    if (!hwnd) return Fail(CODE_NOT_FOUND, "not_found", why);
    if (int refused = Operable(hwnd)) return refused;
    std::string text = Utf8ToAnsi(Get(a, "text"));
    // Posted like keyboard input: later posted actions (a click) come after
    // them; a test that reads the text back waits for it (wait_control).
    for (unsigned char c : text) PostMessageA(hwnd, WM_CHAR, c, 1);
    return Ok();
}

struct KeyName { const char *name; int vk; };
const KeyName kKeys[] = {
    {"ESCAPE", VK_ESCAPE}, {"RETURN", VK_RETURN}, {"TAB", VK_TAB}, {"SPACE", VK_SPACE},
    {"UP", VK_UP}, {"DOWN", VK_DOWN}, {"LEFT", VK_LEFT}, {"RIGHT", VK_RIGHT},
    {"ADD", VK_ADD}, {"SUBTRACT", VK_SUBTRACT}, {"HOME", VK_HOME}, {"END", VK_END},
    {"F4", VK_F4},
};

// A key press posted to the window that has the keyboard focus in the
// target's thread (or to hwnd itself with direct=1), as the keyboard would.
int CmdKey(const Args &a) {
    std::string why;
    HWND hwnd = ControlFrom(a, why);
    if (!hwnd) return Fail(CODE_NOT_FOUND, "not_found", why);
    std::string name = Get(a, "key");
    int vk = 0;
    for (const KeyName &k : kKeys)
        if (lstrcmpiA(k.name, name.c_str()) == 0) vk = k.vk;
    if (!vk) return Fail(CODE_BAD_REQUEST, "bad_request", "unknown key " + name);
    HWND target = hwnd;
    if (!GetInt(a, "direct", 0)) {
        GUITHREADINFO info = {};
        info.cbSize = sizeof info;
        if (GetGUIThreadInfo(GetWindowThreadProcessId(hwnd, NULL), &info) && info.hwndFocus)
            target = info.hwndFocus;
    }
    UINT scan = MapVirtualKeyA(vk, 0);
    PostMessageA(target, WM_KEYDOWN, vk, 1 | (scan << 16));
    PostMessageA(target, WM_KEYUP, vk, 1 | (scan << 16) | 0xC0000000u);
    Json j;
    j.Str("target", HwndText(target)).Str("target_class", ClassOf(target));
    return Ok(j);
}

// Selects a list box entry the way a click does: the selection, then the
// notification the list box sends its parent (LBN_SELCHANGE; LBN_DBLCLK too
// with double=1).
int CmdSelect(const Args &a) {
    std::string why;
    HWND hwnd = ControlFrom(a, why);
    if (!hwnd) return Fail(CODE_NOT_FOUND, "not_found", why);
    if (int refused = Operable(hwnd)) return refused;
    bool combo = lstrcmpiA(ClassOf(hwnd).c_str(), "ComboBox") == 0;
    DWORD_PTR index = (DWORD_PTR)GetInt(a, "index", -1);
    if (Has(a, "text")) {
        std::string utf8 = Get(a, "text");
        std::wstring wide(utf8.size() + 1, L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], (int)wide.size());
        SendMessageTimeoutW(hwnd, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT, (WPARAM)-1,
                            (LPARAM)wide.c_str(), SMTO_ABORTIFHUNG, kSendTimeout, &index);
    }
    if ((LRESULT)index < 0) return Fail(CODE_NOT_FOUND, "not_found", "no such entry");
    DWORD_PTR r = 0;
    SendMessageTimeoutA(hwnd, combo ? CB_SETCURSEL : LB_SETCURSEL, index, 0, SMTO_ABORTIFHUNG,
                        kSendTimeout, &r);
    HWND parent = GetParent(hwnd);
    int id = (int)GetWindowLongPtrA(hwnd, GWLP_ID);
    PostMessageA(parent, WM_COMMAND, MAKEWPARAM(id, combo ? CBN_SELCHANGE : LBN_SELCHANGE),
                 (LPARAM)hwnd);
    if (GetInt(a, "double", 0))
        PostMessageA(parent, WM_COMMAND, MAKEWPARAM(id, combo ? CBN_DBLCLK : LBN_DBLCLK),
                     (LPARAM)hwnd);
    Json j;
    j.Int("index", (LRESULT)index);
    return Ok(j);
}

int CmdClose(const Args &a) {
    std::string why;
    HWND hwnd = ControlFrom(a, why);
    if (!hwnd) return Fail(CODE_NOT_FOUND, "not_found", why);
    if (GetInt(a, "box", 0))   // the close box: the system menu's Close command
        PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    else
        PostMessageA(hwnd, WM_CLOSE, 0, 0);
    return Ok();
}

int CmdShow(const Args &a) {
    std::string why;
    HWND hwnd = ControlFrom(a, why);
    if (!hwnd) return Fail(CODE_NOT_FOUND, "not_found", why);
    std::string how = Get(a, "how", "minimize");
    int cmd = how == "minimize" ? SW_MINIMIZE : how == "restore" ? SW_RESTORE : SW_SHOW;
    ShowWindowAsync(hwnd, cmd);
    return Ok();
}

int CmdTree(const Args &a) {
    std::string why;
    HWND hwnd = ControlFrom(a, why);
    if (!hwnd) return Fail(CODE_NOT_FOUND, "not_found", why);
    TreeReader reader(hwnd);
    if (!reader.Ready()) return Fail(CODE_FAILED, "failed", "cannot reach the tree's process");
    std::string items = "[";
    TreeItemsJson(reader, reader.Next(NULL, TVGN_ROOT), 0, "", items);
    Json j;
    j.Raw("items", items + "]");
    return Ok(j);
}

// Selects an item (as a click on it does) and, with key=, presses a key in
// the tree: ADD expands and SUBTRACT collapses as the user's keyboard does,
// with the notifications a user's action sends.
int CmdTreeSelect(const Args &a) {
    std::string why;
    HWND hwnd = ControlFrom(a, why);
    if (!hwnd) return Fail(CODE_NOT_FOUND, "not_found", why);
    if (int refused = Operable(hwnd)) return refused;
    TreeReader reader(hwnd);
    if (!reader.Ready()) return Fail(CODE_FAILED, "failed", "cannot reach the tree's process");
    HTREEITEM item = FindTreeItem(reader, Utf8ToAnsi(Get(a, "path")));
    if (!item) return Fail(CODE_NOT_FOUND, "not_found", "no tree item " + Get(a, "path"));
    DWORD_PTR r = 0;
    SendMessageTimeoutA(hwnd, TVM_SELECTITEM, TVGN_CARET, (LPARAM)item, SMTO_ABORTIFHUNG,
                        kSendTimeout, &r);
    if (Has(a, "key")) {
        std::string key = Get(a, "key");
        int vk = key == "ADD" ? VK_ADD : key == "SUBTRACT" ? VK_SUBTRACT : 0;
        if (!vk) return Fail(CODE_BAD_REQUEST, "bad_request", "key= is ADD or SUBTRACT");
        PostMessageA(hwnd, WM_KEYDOWN, vk, 1);
        PostMessageA(hwnd, WM_KEYUP, vk, 0xC0000001u);
        // The expansion happens when the tree takes the key: wait until the
        // tree shows it before reading it back.
        DWORD start = GetTickCount();
        TVITEMA tv;
        std::string text;
        bool want = vk == VK_ADD;
        while (reader.Item(item, tv, text) && ((tv.state & TVIS_EXPANDED) != 0) != want &&
               (tv.cChildren != 0 || !want) && GetTickCount() - start < kSendTimeout)
            Sleep(kPollInterval);
    }
    return Ok();
}

// Waits until a control's text, visibility or enabled state is as asked.
int CmdWaitControl(const Args &a) {
    DWORD timeout = (DWORD)GetInt(a, "timeout", 10000);
    DWORD start = GetTickCount();
    std::string want = Utf8ToAnsi(Get(a, "want_text"));
    for (;;) {
        std::string why;
        HWND hwnd = ControlFrom(a, why);
        if (hwnd) {
            bool match = true;
            if (Has(a, "want_visible"))
                match &= (IsWindowVisible(hwnd) != 0) == (GetInt(a, "want_visible", 1) != 0);
            if (Has(a, "want_enabled"))
                match &= (IsWindowEnabled(hwnd) != 0) == (GetInt(a, "want_enabled", 1) != 0);
            if (Has(a, "want_text")) {
                std::string text;
                TextOf(hwnd, text);
                match &= text == want;
            }
            if (match) {
                Json j;
                j.Str("hwnd", HwndText(hwnd));
                return Ok(j);
            }
        }
        if (GetTickCount() - start >= timeout)
            return Fail(CODE_TIMEOUT, "timeout", "the control did not reach the state asked");
        Sleep(kPollInterval);
    }
}

// Waits until the window's thread answers a sent message: it is back in a
// message loop. (Sent messages go before posted ones, so this does not wait
// for posted clicks or keys; wait for their effect with wait_control.)
int CmdSync(const Args &a) {
    HWND hwnd = GetHwnd(a);
    DWORD_PTR r;
    if (!SendMessageTimeoutA(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG,
                             (DWORD)GetInt(a, "timeout", kSendTimeout), &r))
        return Fail(CODE_TIMEOUT, "timeout", "the window's thread does not answer");
    return Ok();
}

int CmdForeground(const Args &) {
    HWND hwnd = GetForegroundWindow();
    std::string caption;
    TextOf(hwnd, caption);
    Json j;
    j.Str("hwnd", HwndText(hwnd)).Str("class", ClassOf(hwnd)).Ansi("title", caption);
    return Ok(j);
}

// The drives of the machine with the type the system reports for each root.
int CmdDrives(const Args &) {
    std::string list = "[";
    DWORD mask = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(mask & (1u << i))) continue;
        char root[4] = {(char)('A' + i), ':', '\\', 0};
        if (list.size() > 1) list += ',';
        Json j;
        j.Str("root", root).Int("type", GetDriveTypeA(root));
        list += j.Done();
    }
    Json j;
    j.Raw("drives", list + "]");
    return Ok(j);
}

struct Command { const char *name; Handler handler; };
const Command kCommands[] = {
    {"start", CmdStart},           {"wait_exit", CmdWaitExit},   {"kill", CmdKill},
    {"wait_window", CmdWaitWindow}, {"wait_gone", CmdWaitGone},  {"windows", CmdWindows},
    {"info", CmdInfo},             {"controls", CmdControls},    {"click", CmdClick},
    {"settext", CmdSetText},       {"type", CmdType},            {"key", CmdKey},
    {"select", CmdSelect},         {"close", CmdClose},          {"show", CmdShow},
    {"tree", CmdTree},             {"tree_select", CmdTreeSelect},
    {"wait_control", CmdWaitControl}, {"sync", CmdSync},         {"foreground", CmdForeground},
    {"drives", CmdDrives},
};

int Dispatch(const std::vector<std::string> &words) {
    std::string command;
    Args args;
    if (!ParseRequest(words, command, args))
        return Fail(CODE_BAD_REQUEST, "bad_request", "expected: command key=value ...");
    for (const Command &c : kCommands)
        if (command == c.name) return c.handler(args);
    return Fail(CODE_BAD_REQUEST, "bad_request", "unknown command " + command);
}

std::vector<std::string> SplitTabs(const std::string &line) {
    std::vector<std::string> words;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        words.push_back(line.substr(start, tab == std::string::npos ? std::string::npos
                                                                    : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return words;
}

void Answer() {
    fputs(g_out.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "--hold") == 0) {
        // A hidden window until the process is ended: while a program with a
        // window runs, Wine keeps its desktop process, so that the programs
        // a test starts do not each pay for bringing it back.
        CreateWindowA("STATIC", "gui_driver hold", WS_POPUP, 0, 0, 1, 1, NULL, NULL, NULL, NULL);
        MSG msg;
        while (GetMessageA(&msg, NULL, 0, 0) > 0) DispatchMessageA(&msg);
        return 0;
    }
    if (argc > 1) {   // one command from the arguments
        std::vector<std::string> words(argv + 1, argv + argc);
        int code = Dispatch(words);
        Answer();
        return code;
    }
    Json hello;
    hello.Int("pid", GetCurrentProcessId()).Int("acp", GetACP());
    Ok(hello);
    Answer();
    char buf[65536];
    while (fgets(buf, sizeof buf, stdin)) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty()) continue;
        if (line == "quit") break;
        Dispatch(SplitTabs(line));
        Answer();
    }
    return 0;
}
