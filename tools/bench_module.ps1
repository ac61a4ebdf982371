# Benchmark (not a test) of the game configuration module's BackupPayload and
# RestorePayload on a payload of a few hundred files and a few hundred MB
# (every path checked for links on the way down from the game folder).
#
#   pwsh -NoProfile -File tools/bench_module.ps1 [-Files 300] [-TotalMB 300]
#
# A third of the entries replace a different game file, a third are already
# identical in the game, a third are new. Prints one line per phase.
param(
    [int]$Files = 300,
    [int]$TotalMB = 300,
    [string]$WorkDir = ''
)
Set-StrictMode -Version 2.0
$ErrorActionPreference = 'Stop'

$module = [IO.Path]::GetFullPath((Join-Path $PSScriptRoot '../module/Norvane-Config.ps1'))
. $module -Action Check -GamePath 'unused'

if (-not $WorkDir) { $WorkDir = Join-Path ([IO.Path]::GetTempPath()) ('norvane-bench-' + [Guid]::NewGuid().ToString('N').Substring(0, 8)) }
$game = Join-Path $WorkDir 'Half-Life'
$payloadDir = Join-Path $WorkDir 'payload'
[void][IO.Directory]::CreateDirectory($game)
[void][IO.Directory]::CreateDirectory($payloadDir)

function Get-Native { param([string]$Rel) $Rel.Replace('\', [string][IO.Path]::DirectorySeparatorChar) }
function Write-File {
    param([string]$Path, [byte[]]$Bytes)
    [void][IO.Directory]::CreateDirectory([IO.Path]::GetDirectoryName($Path))
    [IO.File]::WriteAllBytes($Path, $Bytes)
}

try {
    $rng = New-Object Random -ArgumentList 42
    $size = [int]([long]$TotalMB * 1MB / $Files)
    $sha = [Security.Cryptography.SHA256]::Create()
    $lines = New-Object Text.StringBuilder
    $entries = @()
    for ($i = 0; $i -lt $Files; $i++) {
        $rel = 'cstrike\bench\d{0:D2}\file{1:D4}.bin' -f ($i % 16), $i
        $new = New-Object byte[] $size
        $rng.NextBytes($new)
        Write-File (Join-Path $payloadDir (Get-Native $rel)) $new
        switch ($i % 3) {
            0 { $old = New-Object byte[] $size; $rng.NextBytes($old); Write-File (Join-Path $game (Get-Native $rel)) $old }
            1 { Write-File (Join-Path $game (Get-Native $rel)) $new }
            2 { }
        }
        $hash = [BitConverter]::ToString($sha.ComputeHash($new)).Replace('-', '').ToLowerInvariant()
        [void]$lines.Append($hash + '  ' + $rel.Replace('\', '/') + "`r`n")
        $entries += $rel
    }
    $manifest = Join-Path $WorkDir 'payload-manifest.sha256'
    [IO.File]::WriteAllText($manifest, $lines.ToString(), (New-Object Text.UTF8Encoding -ArgumentList $false))
    Set-GamePaths $game

    $mb = [double]$Files * $size / 1MB
    "files: {0}, payload: {1:N0} MB ({2:N2} MB each); game holds {3} different, {4} identical, {5} missing" -f $Files, $mb, ($size / 1MB), [Math]::Ceiling($Files / 3), [Math]::Floor(($Files + 1) / 3), [Math]::Floor($Files / 3)

    function Measure-Phase {
        param([string]$Name, [scriptblock]$Body)
        $sw = [Diagnostics.Stopwatch]::StartNew()
        & $Body
        $sw.Stop()
        '{0,-46} {1,8:N2} s' -f $Name, $sw.Elapsed.TotalSeconds
    }

    Measure-Phase 'BackupPayload, first run (hash + copy)' { Backup-Payload $manifest }
    # unpack the payload over the game folder
    foreach ($rel in $entries) { [IO.File]::Copy((Join-Path $payloadDir (Get-Native $rel)), (Join-Path $game (Get-Native $rel)), $true) }
    Measure-Phase 'BackupPayload, again after unpacking (recorded)' { Backup-Payload $manifest }
    Measure-Phase 'RestorePayload (copy back + delete)' { Restore-Payload $manifest }
    Measure-Phase 'RestorePayload, again (records gone: no work)' { Restore-Payload $manifest }

    $pwsh = (Get-Command -Name pwsh -CommandType Application | Select-Object -First 1).Source
    $sw = [Diagnostics.Stopwatch]::StartNew()
    & $pwsh -NoProfile -NonInteractive -File $module -Action BackupPayload -GamePath $game -ManifestPath $manifest -Silent
    $sw.Stop()
    '{0,-46} {1,8:N2} s (exit {2})' -f 'whole run: BackupPayload (recorded), pwsh -File', $sw.Elapsed.TotalSeconds, $LASTEXITCODE
    $sw = [Diagnostics.Stopwatch]::StartNew()
    & $pwsh -NoProfile -NonInteractive -File $module -Action TestRunning -GamePath $game -Silent
    $sw.Stop()
    '{0,-46} {1,8:N2} s (exit {2})' -f 'whole run: TestRunning (start-up cost)', $sw.Elapsed.TotalSeconds, $LASTEXITCODE
} finally {
    Remove-Item -LiteralPath $WorkDir -Recurse -Force -ErrorAction SilentlyContinue
}
