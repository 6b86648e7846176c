"""Python side of gui_driver.exe: one driver process per scenario.

    with Driver(wine_cmd, driver_exe, env) as d:
        pid = d.start(r"C:\\medium\\setup.exe")
        dlg = d.wait_window(cls="#32770", title="Setup")
        d.click(window=dlg["hwnd"], id=1011)

Every call sends one request line and reads one JSON answer; a failed
request raises DriverError carrying the driver's code (3 timeout, 4 not
found, 5 refused: hidden or disabled, 6 failed) unless check=False.
"""
import json
import subprocess
import threading

CODE_TIMEOUT = 3
CODE_NOT_FOUND = 4
CODE_REFUSED = 5


class DriverHung(AssertionError):
    """The driver process gave no answer within its bound: the Wine session
    behind it can no longer be trusted."""


class DriverError(AssertionError):
    def __init__(self, command, answer):
        self.command = command
        self.answer = answer
        self.code = answer.get("code")
        self.error = answer.get("error")
        super().__init__("%s: %s (%s)" % (command, answer.get("error"), answer.get("message")))


def _escape(value):
    if isinstance(value, bytes):
        raise TypeError("give bytes as hex= instead")
    text = str(value)
    out = []
    for ch in text:
        if ch in "%\t\r\n":
            out.append("%%%02X" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


class Driver:
    def __init__(self, command, env, answer_timeout=60):
        """command: the argument list that runs gui_driver.exe under Wine."""
        self.proc = subprocess.Popen(command, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.answer_timeout = answer_timeout
        self.hung = False
        self.hello = self._read("hello")
        self.acp = self.hello["acp"]

    def _read(self, command, wait=None):
        result = {}

        def reader():
            result["line"] = self.proc.stdout.readline()

        thread = threading.Thread(target=reader, daemon=True)
        thread.start()
        thread.join(self.answer_timeout if wait is None else wait)
        line = result.get("line")
        if not line:
            self.hung = True
            raise DriverHung("gui_driver gave no answer to %s (exit code %r)"
                             % (command, self.proc.poll()))
        return json.loads(line.decode("utf-8"))

    def request(self, command, check=True, **args):
        words = [command]
        for key, value in args.items():
            if value is None:
                continue
            if isinstance(value, bool):
                value = int(value)
            words.append("%s=%s" % (key.rstrip("_"), _escape(value)))
        self.proc.stdin.write(("\t".join(words) + "\n").encode("utf-8"))
        self.proc.stdin.flush()
        # A waiting command answers within its own bound.
        bound = args.get("timeout")
        wait = max(self.answer_timeout, (bound or 0) / 1000.0 + 30)
        answer = self._read(command, wait)
        if check and not answer.get("ok"):
            raise DriverError(command, answer)
        return answer

    def close(self):
        if self.proc.poll() is None and self.hung:
            self.proc.kill()
            self.proc.wait()
        elif self.proc.poll() is None:
            try:
                self.proc.stdin.write(b"quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ------------------------------------------------------------ processes

    def start(self, cmd, dir=None):
        return self.request("start", cmd=cmd, dir=dir)["pid"]

    def wait_exit(self, pid, timeout=10000):
        return self.request("wait_exit", pid=pid, timeout=timeout)["exit_code"]

    def kill(self, pid):
        return self.request("kill", pid=pid, check=False)

    # ------------------------------------------------------------ windows

    def wait_window(self, cls=None, title=None, title_contains=None, pid=None, timeout=10000,
                    check=True, visible=True):
        return self.request("wait_window", class_=cls, title=title,
                            title_contains=title_contains, pid=pid, timeout=timeout,
                            visible=visible, check=check)

    def wait_gone(self, hwnd, timeout=10000, hidden=False):
        return self.request("wait_gone", hwnd=hwnd, timeout=timeout, hidden=hidden)

    def windows(self, pid=None, cls=None, visible=False):
        return self.request("windows", pid=pid, class_=cls, visible=visible)["windows"]

    def info(self, **target):
        return self.request("info", **target)

    def controls(self, hwnd, fonts=True):
        return self.request("controls", hwnd=hwnd, fonts=fonts)

    def foreground(self):
        return self.request("foreground")

    def drives(self):
        """[(root, GetDriveType)] of the machine."""
        return [(d["root"], d["type"]) for d in self.request("drives")["drives"]]

    def sync(self, hwnd, timeout=5000):
        return self.request("sync", hwnd=hwnd, timeout=timeout)

    # ------------------------------------------------------------ actions

    def click(self, check=True, **target):
        """target: hwnd=, or window= with id=, label= (the text) or class_=."""
        return self.request("click", check=check, **target)

    def settext(self, text=None, hex=None, **target):
        return self.request("settext", text=text, hex=hex, **target)

    def type(self, text, **target):
        return self.request("type", text=text, **target)

    def key(self, key, direct=False, **target):
        return self.request("key", key=key, direct=direct, **target)

    def select(self, text=None, index=None, double=False, **target):
        return self.request("select", text=text, index=index, double=double, **target)

    def close_window(self, hwnd, box=False):
        return self.request("close", hwnd=hwnd, box=box)

    def show(self, hwnd, how):
        return self.request("show", hwnd=hwnd, how=how)

    def tree(self, **target):
        return self.request("tree", **target)["items"]

    def tree_select(self, path, key=None, **target):
        return self.request("tree_select", path=path, key=key, **target)

    def wait_control(self, timeout=10000, text=None, want_text=None, want_visible=None,
                     want_enabled=None, **target):
        return self.request("wait_control", timeout=timeout, text=text, want_text=want_text,
                            want_visible=want_visible, want_enabled=want_enabled, **target)


def by_id(controls, control_id, parent=None, visible=None):
    """The controls of a `controls` answer with this id (optionally of one
    parent window, optionally only shown or only hidden ones)."""
    found = [c for c in controls["controls"] if c["id"] == control_id
             and (parent is None or c["parent"] == parent)
             and (visible is None or c["visible"] == visible)]
    return found
