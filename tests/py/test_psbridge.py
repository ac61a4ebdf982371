"""The powershell.exe double and its Linux bridge: what a Windows caller hands
to powershell.exe reaches the real pwsh intact, and the output and the exit
code come back whole."""
import json
import os
import shutil
import tempfile
import unittest

import harness
from psbridge import PsBridge

DOUBLE = os.path.join(harness.DOUBLES, "powershell.exe")

# Prints its arguments (after -Code and -OutputFile) as JSON, writes the working
# folder into -OutputFile and exits with -Code, an unsigned 32-bit number.
ARGS_SCRIPT = r"""
[CmdletBinding(PositionalBinding = $false)]
param([string]$Code = '0', [string]$OutputFile = '',
      [Parameter(ValueFromRemainingArguments = $true)][string[]]$Rest)
[Console]::Out.Write((ConvertTo-Json -Compress -InputObject @($Rest)))
[Console]::Out.Write("`n")
[Console]::Error.WriteLine('on stderr')
if ($OutputFile) { [IO.File]::WriteAllText($OutputFile, (Get-Location).Path) }
exit [BitConverter]::ToInt32([BitConverter]::GetBytes([uint32]$Code), 0)
"""


def quote(arg):
    """Quotes one argument the way CommandLineToArgvW reads it back."""
    out, slashes = '"', 0
    for ch in arg:
        if ch == "\\":
            slashes += 1
            continue
        if ch == '"':
            out += "\\" * (2 * slashes + 1) + '"'
        else:
            out += "\\" * slashes + ch
        slashes = 0
    return out + "\\" * (2 * slashes) + '"'


class PowerShellBridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="norvane-psbridge-", dir=harness.drive_c())
        cls.folder = os.path.join(cls.root, "skript ščť")
        os.makedirs(cls.folder)
        cls.script = os.path.join(cls.folder, "args.ps1")
        with open(cls.script, "w", encoding="utf-8-sig") as f:
            f.write(ARGS_SCRIPT)
        cls.bridge = PsBridge().start()

    @classmethod
    def tearDownClass(cls):
        cls.bridge.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def win(self, path):
        return "C:\\" + os.path.relpath(path, harness.drive_c()).replace("/", "\\")

    def run_double(self, args, **env):
        cmdline = quote(harness.to_windows(DOUBLE)) + " " + " ".join(quote(a) for a in args)
        return harness.run_cmdline(cmdline, env=harness.wine_env(NORVANE_PS_BRIDGE=self.bridge.port, **env),
                                   cwd=self.win(self.folder))

    def test_arguments_output_and_exit_codes_round_trip(self):
        odd = ["a b", 'say "hi"', "back\\slash\\", "trailing\\\\", "Žluťoučký kôň úpel ďábelské ódy", "", "'single'"]
        for code in (0, 10, 3000000000):
            with self.subTest(code=code):
                out = self.run_double(["-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                       "-File", self.win(self.script), "-Code", str(code)] + odd)
                self.assertEqual(out.returncode, code, out.stdout)
                text = out.stdout.decode("utf-8")
                first, _, rest = text.partition("\r\n")
                self.assertEqual(json.loads(first), odd)
                self.assertIn("on stderr\r\n", rest)

    def test_windows_paths_in_arguments_and_output_file_come_back_as_windows_paths(self):
        out_file = os.path.join(self.root, "výstup", "cs16-path.txt")
        os.makedirs(os.path.dirname(out_file))
        out = self.run_double(["-NoProfile", "-File", self.win(self.script), "-OutputFile", self.win(out_file),
                               self.win(self.folder).upper()])
        self.assertEqual(out.returncode, 0, out.stdout)
        # The script saw Linux paths, matched to the names on disk...
        self.assertEqual(json.loads(out.stdout.decode("utf-8").splitlines()[0]), [self.folder])
        # ...and its answer, a Linux path (the working folder), was turned back.
        with open(out_file, "rb") as f:
            self.assertEqual(f.read().decode("utf-8"), self.win(self.folder))

    def test_linux_paths_outside_the_c_drive_become_z_paths(self):
        self.assertEqual(self.bridge.drives.to_windows("/usr/share/x y"), "Z:\\usr\\share\\x y")
        self.assertEqual(self.bridge.drives.to_linux("Z:\\usr\\share"), "/usr/share")

    def test_shortcut_command_writes_the_link_as_json(self):
        link = os.path.join(self.folder, "Hra ščť.lnk")
        command = ("$ErrorActionPreference='Stop'; $ws=New-Object -ComObject WScript.Shell; "
                   "$s=$ws.CreateShortcut('%s'); $s.TargetPath='C:\\windows\\explorer.exe'; "
                   "$s.Arguments='steam://rungameid/10'; $s.WorkingDirectory='C:\\windows'; "
                   "$s.Description='Spustí hru'; $s.IconLocation='C:\\x\\CS16_exact.ico,0'; $s.Save(); "
                   "$sb = New-Object System.Text.StringBuilder 'ok'; Write-Output $sb.ToString()"
                   % self.win(link).replace("'", "''"))
        out = self.run_double(["-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                               "-Command", command])
        self.assertEqual(out.returncode, 0, out.stdout)
        self.assertEqual(out.stdout.decode("utf-8").strip(), "ok")
        with open(link, encoding="utf-8") as f:
            self.assertEqual(json.load(f), {
                "TargetPath": "C:\\windows\\explorer.exe", "Arguments": "steam://rungameid/10",
                "WorkingDirectory": "C:\\windows", "Description": "Spustí hru",
                "IconLocation": "C:\\x\\CS16_exact.ico,0"})

    def test_failing_command_gives_exit_code_one_and_the_error(self):
        out = self.run_double(["-NoProfile", "-Command",
                               "$ErrorActionPreference='Stop'; $ws=New-Object -ComObject WScript.Shell; "
                               "$ws.CreateShortcut('C:\\no such folder\\x.lnk').Save()"])
        self.assertEqual(out.returncode, 1)
        self.assertIn("Unable to save shortcut", out.stdout.decode("utf-8"))

    def test_record_and_answer_mode_and_stub_mode(self):
        record = os.path.join(self.root, "record.txt")
        served = len(self.bridge.calls)
        out = self.run_double(["-File", "C:\\a b\\x.ps1", "Žltý"], NORVANE_PS_RECORD=self.win(record),
                              NORVANE_PS_EXIT="3000000000", NORVANE_PS_OUTPUT="odpoveď")
        self.assertEqual(out.returncode, 3000000000)
        self.assertEqual(out.stdout.decode("utf-8"), "odpoveď")
        with open(record, encoding="utf-8") as f:
            self.assertTrue(f.read().endswith('"-File" "C:\\a b\\x.ps1" "Žltý"\n'))
        self.assertEqual(len(self.bridge.calls), served)  # answer mode never asks the bridge
        # Without any of the variables it is Wine's stub: no output, exit 0.
        out = harness.run_cmdline(quote(harness.to_windows(DOUBLE)) + " -Command exit 5", env=harness.wine_env())
        self.assertEqual((out.returncode, out.stdout), (0, b""))


if __name__ == "__main__":
    unittest.main()
