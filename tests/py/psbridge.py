"""Linux side of the powershell.exe double (tests/doubles/powershell.c).

Wine's powershell.exe is a stub, so a test that wants a script really run puts
the double where powershell.exe is looked for and sets NORVANE_PS_BRIDGE to the
port of this bridge. The double sends its arguments, working folder and
environment here; the bridge runs them with the real pwsh and answers with the
output and the exit code.

What the bridge does to make a Windows PowerShell call work on Linux:
- Windows paths (an argument, the working folder, an environment value that is
  one whole path such as C:\\x or Z:\\tmp\\y) become Linux paths through the
  prefix's dosdevices links; names are matched without regard to case, like on
  Windows.
- "-File script args": the script runs under a small wrapper so that its exit
  code arrives whole (a Linux exit status keeps only 8 bits). A "-OutputFile"
  value that the script filled with a Linux path is turned back into a Windows
  path after the run.
- "-Command text": the text runs after a prelude in which
  New-Object -ComObject WScript.Shell gives a stand-in whose CreateShortcut(path)
  object writes its TargetPath, Arguments, WorkingDirectory, Description and
  IconLocation as UTF-8 JSON to the link path on Save(); every other New-Object
  call goes to the real cmdlet.
- Standard error is merged into standard output; line feeds become CR LF, as
  Windows PowerShell writes them.

Protocol (little-endian unsigned 32-bit integers, texts UTF-8 with a length in
front): request argc, argv texts, working folder, envc, "NAME=value" texts;
answer output length, output bytes, exit code.

Use from a test:
    with PsBridge() as bridge:
        env = wine_env(NORVANE_PS_BRIDGE=bridge.port)
Standalone, for trying things by hand:
    python3 tests/py/psbridge.py --port 5890
"""
import argparse
import os
import re
import shutil
import signal
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading

PS_PREFIX = ["-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass"]
_PREFIX_SWITCHES = {"-nologo", "-noprofile", "-noninteractive"}
_PREFIX_OPTIONS = {"-executionpolicy", "-windowstyle", "-inputformat", "-outputformat"}
# Environment variables that must stay as the Linux side has them.
_KEEP_LINUX_ENV = {"PATH", "PATHEXT", "HOME", "PWD", "OLDPWD", "SHELL", "TMPDIR", "PSMODULEPATH",
                   "COMSPEC", "PROMPT", "DOTNET_ROOT", "LD_LIBRARY_PATH", "TERM"}
_WINDOWS_PATH = re.compile(r"^([A-Za-z]):(?:[\\/](.*))?$", re.S)
_PARAM_NAME = re.compile(r"^-[A-Za-z_][\w-]*$")
_PARAM_WITH_VALUE = re.compile(r"^(-[A-Za-z_][\w-]*):(.*)$", re.S)


def find_pwsh():
    return shutil.which("pwsh") or os.path.expanduser("~/.dotnet/tools/pwsh")


class DriveMap:
    """Drive letters of a Wine prefix and the Linux folders behind them."""

    def __init__(self, prefix=None):
        prefix = prefix or os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
        self.drives = {}
        devices = os.path.join(prefix, "dosdevices")
        for name in os.listdir(devices) if os.path.isdir(devices) else []:
            if len(name) == 2 and name[1] == ":" and name[0].isalpha():
                target = os.readlink(os.path.join(devices, name))
                self.drives[name[0].upper()] = os.path.normpath(os.path.join(devices, target))

    def is_windows_path(self, text):
        m = _WINDOWS_PATH.match(text)
        return bool(m) and m.group(1).upper() in self.drives

    def to_linux(self, text):
        """C:\\a\\b -> <prefix>/drive_c/a/b; anything else comes back unchanged."""
        m = _WINDOWS_PATH.match(text)
        if not m or m.group(1).upper() not in self.drives:
            return text
        path = self.drives[m.group(1).upper()]
        for part in re.split(r"[\\/]+", m.group(2) or ""):
            if part in ("", "."):
                continue
            if part == "..":
                path = os.path.dirname(path)
                continue
            candidate = os.path.join(path, part)
            if not os.path.lexists(candidate) and os.path.isdir(path):
                # Windows names are not case-sensitive; find the name on disk.
                folded = part.casefold()
                for entry in os.listdir(path):
                    if entry.casefold() == folded:
                        candidate = os.path.join(path, entry)
                        break
            path = candidate
        return path

    def to_windows(self, path):
        """Linux path -> the Windows path of the drive whose folder holds it
        (the deepest one, so C: wins over Z:)."""
        path = os.path.normpath(path)
        best = None
        for letter, root in self.drives.items():
            if path == root or path.startswith(root.rstrip("/") + "/"):
                if best is None or len(root) > len(self.drives[best]):
                    best = letter
        if best is None:
            return path
        rest = path[len(self.drives[best]):].strip("/")
        return best + ":\\" + rest.replace("/", "\\")


def _ps_literal(text):
    # Single-quoted PowerShell text; the typographic single quotes end such a
    # text too, so they are doubled as well.
    return "'" + re.sub("(['\u2018\u2019\u201a\u201b])", r"\1\1", text) + "'"


def _ps_argument(arg):
    """One argument of a -File call as PowerShell source, bound the same way."""
    if _PARAM_NAME.match(arg):
        return arg
    m = _PARAM_WITH_VALUE.match(arg)
    if m:
        return m.group(1) + ":" + _ps_literal(m.group(2))
    return _ps_literal(arg)


_SHORTCUT_PRELUDE = r"""
$NorvaneDrives = @{ __DRIVES__ }
function ConvertTo-NorvaneLinuxPath([string]$Path) {
    if ($Path -notmatch '^([A-Za-z]):(?:[\\/](.*))?$') { return $Path }
    $root = $NorvaneDrives[$Matches[1].ToUpperInvariant()]
    if (-not $root) { return $Path }
    $current = $root
    foreach ($part in ([string]$Matches[2] -split '[\\/]+')) {
        if ($part -eq '' -or $part -eq '.') { continue }
        $next = [IO.Path]::Combine($current, $part)
        if (-not (Test-Path -LiteralPath $next) -and (Test-Path -LiteralPath $current -PathType Container)) {
            $hit = Get-ChildItem -LiteralPath $current -Force | Where-Object { $_.Name -ieq $part } | Select-Object -First 1
            if ($hit) { $next = $hit.FullName }
        }
        $current = $next
    }
    return $current
}
function New-NorvaneShortcut([string]$LinkPath) {
    if ($LinkPath -notmatch '\.(lnk|url)$') { throw 'The shortcut pathname must end with .lnk or .url.' }
    $link = [pscustomobject]@{ FullName = $LinkPath; TargetPath = ''; Arguments = ''; WorkingDirectory = ''
                               Description = ''; IconLocation = ''; WindowStyle = 1; Hotkey = '' }
    $link | Add-Member -MemberType ScriptMethod -Name Save -Value {
        $file = ConvertTo-NorvaneLinuxPath $this.FullName
        $folder = [IO.Path]::GetDirectoryName($file)
        if (-not [IO.Directory]::Exists($folder)) { throw "Unable to save shortcut ""$($this.FullName)""." }
        $data = [ordered]@{ TargetPath = [string]$this.TargetPath; Arguments = [string]$this.Arguments
                            WorkingDirectory = [string]$this.WorkingDirectory; Description = [string]$this.Description
                            IconLocation = [string]$this.IconLocation }
        [IO.File]::WriteAllText($file, ($data | ConvertTo-Json), (New-Object System.Text.UTF8Encoding $false))
    }
    return $link
}
function New-Object {
    [CmdletBinding(DefaultParameterSetName = 'Net')]
    param(
        [Parameter(ParameterSetName = 'Net', Mandatory = $true, Position = 0)][string]$TypeName,
        [Parameter(ParameterSetName = 'Net', Position = 1)][Alias('Args')][object[]]$ArgumentList,
        [Parameter(ParameterSetName = 'Com', Mandatory = $true, Position = 0)][string]$ComObject,
        [Parameter(ParameterSetName = 'Com')][switch]$Strict,
        [hashtable]$Property)
    if ($PSCmdlet.ParameterSetName -eq 'Com' -and $ComObject -ieq 'WScript.Shell') {
        $shell = [pscustomobject]@{}
        $shell | Add-Member -MemberType ScriptMethod -Name CreateShortcut -Value { param($Path) New-NorvaneShortcut ([string]$Path) }
        return $shell
    }
    Microsoft.PowerShell.Utility\New-Object @PSBoundParameters
}
"""

_WRAPPER = r"""
__PRELUDE__
$global:LASTEXITCODE = 0
$NorvaneCode = 0
try {
    & __INVOCATION__
    $NorvaneCode = $global:LASTEXITCODE
    if ($null -eq $NorvaneCode) { $NorvaneCode = 0 }
} catch {
    [Console]::Error.WriteLine(($_ | Out-String).TrimEnd())
    $NorvaneCode = 1
}
[IO.File]::WriteAllText(__CODEFILE__, [string]$NorvaneCode)
exit $NorvaneCode
"""


class PsRun:
    """One powershell.exe call, translated for pwsh on Linux. pwsh runs in a
    process group of its own; `running`, when given, is a set (with a `lock`
    attribute) that holds the pwsh process while it runs."""

    def __init__(self, drives, argv, cwd, env_entries, pwsh=None, running=None):
        self.drives = drives
        self.pwsh = pwsh or find_pwsh()
        self.running = running
        self.args = list(argv[1:])
        self.cwd = drives.to_linux(cwd) if cwd else os.getcwd()
        if not os.path.isdir(self.cwd):
            self.cwd = os.getcwd()
        self.env = self._environment(env_entries)

    def _environment(self, entries):
        env = dict(os.environ)
        for entry in entries:
            name, sep, value = entry.partition("=")
            if not sep or not name or name.upper() in _KEEP_LINUX_ENV:
                continue
            env[name] = self.drives.to_linux(value) if self.drives.is_windows_path(value) else value
        for name in ("TEMP", "TMP"):
            if os.path.isdir(env.get(name, "")):
                env["TMPDIR"] = env[name]
                break
        return env

    def _strip_prefix(self):
        args, i = self.args, 0
        while i < len(args):
            low = args[i].lower()
            if low in _PREFIX_SWITCHES:
                i += 1
            elif low in _PREFIX_OPTIONS and i + 1 < len(args):
                i += 2
            else:
                break
        return args[i:]

    def execute(self):
        """Returns (output bytes, exit code as unsigned 32-bit)."""
        args = self._strip_prefix()
        work = tempfile.mkdtemp(prefix="norvane-psbridge-")
        try:
            mode = args[0].lower() if args else ""
            output_file = None
            if mode in ("-file", "-f") and len(args) >= 2:
                script = self.drives.to_linux(args[1])
                rest = [self.drives.to_linux(a) if self.drives.is_windows_path(a) else a for a in args[2:]]
                output_file = self._output_file(rest)
                invocation = " ".join([_ps_literal(script)] + [_ps_argument(a) for a in rest])
                prelude = ""
            elif mode in ("-command", "-c") and len(args) >= 2:
                user = os.path.join(work, "command.ps1")
                with open(user, "w", encoding="utf-8-sig") as f:
                    f.write(" ".join(args[1:]) + "\n")
                invocation = _ps_literal(user)
                drives = "; ".join("'%s' = %s" % (k, _ps_literal(v)) for k, v in sorted(self.drives.drives.items()))
                prelude = _SHORTCUT_PRELUDE.replace("__DRIVES__", drives)
            else:
                return self._run([self.pwsh] + PS_PREFIX + args, None)
            code_file = os.path.join(work, "exit-code")
            wrapper = os.path.join(work, "wrapper.ps1")
            with open(wrapper, "w", encoding="utf-8-sig") as f:
                f.write(_WRAPPER.replace("__PRELUDE__", prelude).replace("__INVOCATION__", invocation)
                        .replace("__CODEFILE__", _ps_literal(code_file)))
            output, code = self._run([self.pwsh] + PS_PREFIX + ["-File", wrapper], code_file)
            if output_file:
                self._translate_output_file(output_file)
            return output, code
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def _run(self, command, code_file):
        # The pwsh launcher starts dotnet as a child; a group of their own lets
        # a test end both at once (PsBridge.kill_running).
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=self.env, cwd=self.cwd, start_new_session=True)
        if self.running is not None:
            with self.running.lock:
                self.running.add(proc)
        try:
            stdout, _ = proc.communicate()
        finally:
            if self.running is not None:
                with self.running.lock:
                    self.running.discard(proc)
        code = proc.returncode & 0xFFFFFFFF
        if code_file and os.path.isfile(code_file):
            with open(code_file, encoding="utf-8-sig") as f:
                text = f.read().strip()
            if re.fullmatch(r"-?\d+", text):
                code = int(text) & 0xFFFFFFFF
        return re.sub(rb"(?<!\r)\n", b"\r\n", stdout), code

    @staticmethod
    def _output_file(rest):
        for i, arg in enumerate(rest):
            if arg.lower() == "-outputfile" and i + 1 < len(rest):
                return rest[i + 1]
            m = _PARAM_WITH_VALUE.match(arg)
            if m and m.group(1).lower() == "-outputfile":
                return m.group(2)
        return None

    def _translate_output_file(self, path):
        if not os.path.isfile(path):
            return
        with open(path, "rb") as f:
            data = f.read()
        bom = b"\xef\xbb\xbf" if data.startswith(b"\xef\xbb\xbf") else b""
        try:
            text = data[len(bom):].decode("utf-8")
        except UnicodeDecodeError:
            return
        m = re.fullmatch(r"(\s*)(/.*?)(\s*)", text, re.S)
        if not m:
            return
        text = m.group(1) + self.drives.to_windows(m.group(2)) + m.group(3)
        with open(path, "wb") as f:
            f.write(bom + text.encode("utf-8"))


class _Handler(socketserver.StreamRequestHandler):
    def _u32(self):
        data = self.rfile.read(4)
        if len(data) != 4:
            raise EOFError("short request")
        return struct.unpack("<I", data)[0]

    def _text(self):
        n = self._u32()
        data = self.rfile.read(n)
        if len(data) != n:
            raise EOFError("short request")
        return data.decode("utf-8", errors="surrogateescape")

    def handle(self):
        try:
            argv = [self._text() for _ in range(self._u32())]
            cwd = self._text()
            env = [self._text() for _ in range(self._u32())]
        except EOFError:
            return
        bridge = self.server.bridge
        try:
            answer = bridge.hook(argv) if bridge.hook else None
            if answer is not None:
                output, code = answer
            else:
                output, code = PsRun(bridge.drives, argv, cwd, env, bridge.pwsh, bridge.running).execute()
        except Exception as e:  # the double must always get an answer
            output, code = ("psbridge: %s: %s\r\n" % (type(e).__name__, e)).encode("utf-8"), 255
        bridge.calls.append(argv)
        if bridge.on_reply:
            bridge.on_reply(argv, output, code)
        try:
            self.wfile.write(struct.pack("<I", len(output)) + output + struct.pack("<I", code))
            self.wfile.flush()
        except OSError:
            pass  # the double is gone: a test ended the program that started it


class _RunningSet(set):
    def __init__(self):
        super().__init__()
        self.lock = threading.Lock()


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class PsBridge:
    """The bridge as a context manager: listens on 127.0.0.1 only, on a free
    port unless one is given."""

    def __init__(self, port=0, prefix=None, pwsh=None):
        self.drives = DriveMap(prefix)
        self.pwsh = pwsh or find_pwsh()
        self.calls = []  # argv of every call served, in order
        # A test may set hook(argv): return (output bytes, exit code) to answer
        # a call itself, or None to let pwsh run it (after whatever the hook
        # did, for example starting a game process).
        self.hook = None
        # A test may set on_reply(argv, output, code): called once a call's
        # answer is known and before the double gets it (for example to end
        # the program that made the call at that very moment).
        self.on_reply = None
        self.running = _RunningSet()  # pwsh processes running now
        self._requested_port = port
        self._server = None
        self._thread = None

    def kill_running(self):
        """Ends every pwsh the bridge is running, with its whole process group."""
        with self.running.lock:
            procs = list(self.running)
        for proc in procs:
            if proc.returncode is not None:
                continue  # already reaped: its number may be another's now
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    @property
    def port(self):
        return self._server.server_address[1]

    def start(self):
        self._server = _Server(("127.0.0.1", self._requested_port), _Handler)
        self._server.bridge = self
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join()
            self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main():
    parser = argparse.ArgumentParser(description="Runs powershell.exe double calls with pwsh.")
    parser.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1 (0: any free port)")
    parser.add_argument("--prefix", default=None, help="Wine prefix (default: $WINEPREFIX)")
    options = parser.parse_args()
    bridge = PsBridge(options.port, options.prefix).start()
    print("psbridge listening on 127.0.0.1:%d (set NORVANE_PS_BRIDGE=%d)" % (bridge.port, bridge.port), flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    finally:
        bridge.stop()


if __name__ == "__main__":
    sys.exit(main())
