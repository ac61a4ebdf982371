<#
  Norvane game configuration module.

  One run performs one action on a Counter-Strike 1.6 game folder and ends
  with an exit code: 0 done, 1 failed, 10 (TestRunning only) the game runs.

    BackupPayload / RestorePayload  record and put back the game files that
                                    the payload manifest lists
    Install / Restore / Uninstall   add or remove the TAB client's managed
                                    lines in the game's configuration files
    Check                           test the installed files and activation
    TestRunning                     tell whether a process named hl runs

  Dot-sourcing the script only defines its functions (used by the tests).
  Keep this file ASCII and within what Windows PowerShell 5.1 offers.
#>
[CmdletBinding()]
param(
    [Parameter(Mandatory = $true)]
    [ValidateSet('Install', 'Restore', 'Uninstall', 'Check', 'BackupPayload', 'RestorePayload', 'TestRunning', IgnoreCase = $true)]
    [string]$Action,

    [Parameter(Mandatory = $true)]
    [AllowEmptyString()]
    [string]$GamePath,

    [string]$ManifestPath = '',

    [switch]$Silent
)

Set-StrictMode -Version 2.0
$ErrorActionPreference = 'Stop'

$script:GameRunningMessage = 'Counter-Strike 1.6 je spusteny. Najprv hru uplne vypnite.'
$script:StandardTabBinding = 'bind "TAB" "+showscores"'
$script:LogFileName = 'Norvane_INSTALL.log'

# ---------------------------------------------------------------- paths

# Paths in the manifest and in this script use backslashes. Where the
# platform's separator is another character (only when the script is tested
# off Windows) they are translated here, and nowhere else.
function ConvertTo-PlatformPath {
    param([string]$Path)
    $sep = [IO.Path]::DirectorySeparatorChar
    if ($sep -ne '\') { return $Path.Replace('\', [string]$sep) }
    return $Path
}

# Joins a folder and a relative path (backslash-separated) into one path.
function Join-GamePath {
    param([string]$Base, [string]$Relative)
    $sep = [string][IO.Path]::DirectorySeparatorChar
    $rel = ConvertTo-PlatformPath $Relative
    if ($Base.EndsWith('\') -or $Base.EndsWith($sep)) { return $Base + $rel }
    return $Base + $sep + $rel
}

# Trims blanks and quotes, makes the path full and strips trailing
# separators (C:\ becomes C:). Throws when the value is no usable path.
function Get-CanonicalGamePath {
    param([string]$Value)
    $p = $Value.Trim().Trim('"')
    if ([string]::IsNullOrWhiteSpace($p)) {
        throw (New-Object ArgumentException -ArgumentList 'The path is not of a legal form.')
    }
    $sep = [IO.Path]::DirectorySeparatorChar
    $p = ConvertTo-PlatformPath $p
    $full = [IO.Path]::GetFullPath($p).TrimEnd('\')
    if ($sep -ne '\') {
        $full = $full.TrimEnd([char]$sep)
        if ($full.Length -eq 0) { $full = [string]$sep }
    }
    return $full
}

function Set-GamePaths {
    param([string]$Root)
    $script:gameRoot = $Root
    $script:metaRoot = Join-GamePath $Root '.Norvane'
    $script:stateRoot = Join-GamePath $script:metaRoot 'state'
    $script:backupRoot = Join-GamePath $script:metaRoot 'backup'
    $script:configBackupRoot = Join-GamePath $script:backupRoot 'configs'
    $script:logPath = Join-GamePath $Root $script:LogFileName
}

function Ensure-Directory {
    param([string]$Path)
    if (-not [IO.Directory]::Exists($Path)) { [void][IO.Directory]::CreateDirectory($Path) }
}

# ---------------------------------------------------------------- log

# Appends one line with CR LF in UTF-8; the byte-order mark goes only into a
# file that is missing or empty.
function Add-Utf8LogLine {
    param([string]$Path, [string]$Line)
    $body = (New-Object Text.UTF8Encoding -ArgumentList $false).GetBytes($Line + "`r`n")
    $fs = New-Object IO.FileStream -ArgumentList $Path, ([IO.FileMode]::Append), ([IO.FileAccess]::Write), ([IO.FileShare]::ReadWrite)
    try {
        if ($fs.Length -eq 0) { $fs.Write([byte[]](0xEF, 0xBB, 0xBF), 0, 3) }
        $fs.Write($body, 0, $body.Length)
    } finally {
        $fs.Dispose()
    }
}

function Get-LogTimestamp {
    return [DateTime]::Now.ToString('yyyy-MM-dd HH:mm:ss', [Globalization.CultureInfo]::InvariantCulture)
}

# Logging never harms the action: every failure of the write is ignored.
function Write-Log {
    param([string]$Message)
    try {
        Add-Utf8LogLine $script:logPath ((Get-LogTimestamp) + '  ' + $Message)
    } catch {
        # ignored on purpose
    }
}

function Write-ConsoleLine {
    param([string]$Text)
    [Console]::Out.WriteLine($Text)
}

# ---------------------------------------------------------------- game process

function Test-GameRunning {
    try {
        $found = @(Get-Process -Name 'hl' -ErrorAction SilentlyContinue)
        return ($found.Count -gt 0)
    } catch {
        return $false
    }
}

function Assert-GameNotRunning {
    if (Test-GameRunning) { throw $script:GameRunningMessage }
}

# ---------------------------------------------------------------- payload

function Get-FileSha256 {
    param([string]$Path)
    $sha = [Security.Cryptography.SHA256]::Create()
    try {
        $fs = New-Object IO.FileStream -ArgumentList $Path, ([IO.FileMode]::Open), ([IO.FileAccess]::Read), ([IO.FileShare]::Read), 1048576
        try { $digest = $sha.ComputeHash($fs) } finally { $fs.Dispose() }
    } finally {
        $sha.Dispose()
    }
    return ([BitConverter]::ToString($digest).Replace('-', '')).ToLowerInvariant()
}

function Get-ManifestEntries {
    param([string]$Path)
    if ([string]::IsNullOrWhiteSpace($Path) -or -not [IO.File]::Exists($Path)) {
        throw 'Chyba manifest instalacneho balika.'
    }
    $text = [IO.File]::ReadAllText($Path, (New-Object Text.UTF8Encoding -ArgumentList $false))
    $entries = New-Object 'System.Collections.Generic.List[object]'
    foreach ($line in [regex]::Split($text, '\r\n|\n|\r')) {
        $m = [regex]::Match($line, '^(?<hash>[0-9a-fA-F]{64})\s{2}(?<path>.+)$')
        if (-not $m.Success) { continue }
        $rel = $m.Groups['path'].Value.Trim().Replace('/', '\')
        if ($rel.Contains('..') -or $rel.StartsWith('\') -or $rel -match '^[A-Za-z]:') {
            throw 'Manifest obsahuje neplatnu cestu.'
        }
        $entries.Add((New-Object PSObject -Property @{
            Hash         = $m.Groups['hash'].Value.ToLowerInvariant()
            RelativePath = $rel
        }))
    }
    if ($entries.Count -eq 0) { throw 'Manifest instalacneho balika je prazdny.' }
    return $entries.ToArray()
}

function Get-StateMarkerPath {
    param([string]$Category, [string]$RelativePath)
    return Join-GamePath $script:stateRoot ($Category + '\' + $RelativePath + '.flag')
}

function New-StateMarker {
    param([string]$Category, [string]$RelativePath)
    $path = Get-StateMarkerPath $Category $RelativePath
    Ensure-Directory ([IO.Path]::GetDirectoryName($path))
    [IO.File]::WriteAllBytes($path, (New-Object byte[] 0))
}

function Test-StateMarker {
    param([string]$Category, [string]$RelativePath)
    return [IO.File]::Exists((Get-StateMarkerPath $Category $RelativePath))
}

# Clears read-only and hidden so that Windows lets the file be replaced or
# deleted.
function Clear-FileAttributes {
    param([string]$Path)
    [IO.File]::SetAttributes($Path, [IO.FileAttributes]::Normal)
}

# Records, once per entry, what the game folder holds before the payload is
# unpacked: a copy of a different file, or a missing/preexisting marker.
function Backup-Payload {
    param([string]$ManifestPath)
    Ensure-Directory $script:backupRoot
    Ensure-Directory $script:stateRoot
    $entries = @(Get-ManifestEntries $ManifestPath)
    foreach ($entry in $entries) {
        $rel = $entry.RelativePath
        $backup = Join-GamePath $script:backupRoot $rel
        if ([IO.File]::Exists($backup) -or (Test-StateMarker 'missing' $rel) -or (Test-StateMarker 'preexisting' $rel)) {
            continue
        }
        $source = Join-GamePath $script:gameRoot $rel
        if (-not [IO.File]::Exists($source)) {
            New-StateMarker 'missing' $rel
            continue
        }
        if ((Get-FileSha256 $source) -eq $entry.Hash) {
            New-StateMarker 'preexisting' $rel
            continue
        }
        Ensure-Directory ([IO.Path]::GetDirectoryName($backup))
        [IO.File]::Copy($source, $backup, $true)
    }
}

# Puts the game folder back as the record describes it; the record stays.
function Restore-Payload {
    param([string]$ManifestPath)
    $entries = @(Get-ManifestEntries $ManifestPath)
    foreach ($entry in $entries) {
        $rel = $entry.RelativePath
        $backup = Join-GamePath $script:backupRoot $rel
        $target = Join-GamePath $script:gameRoot $rel
        if ([IO.File]::Exists($backup)) {
            Ensure-Directory ([IO.Path]::GetDirectoryName($target))
            if ([IO.File]::Exists($target)) { Clear-FileAttributes $target }
            [IO.File]::Copy($backup, $target, $true)
        } elseif (Test-StateMarker 'missing' $rel) {
            if ([IO.File]::Exists($target)) {
                Clear-FileAttributes $target
                [IO.File]::Delete($target)
            }
        }
        # a preexisting marker or no record: the target stays as it is
    }
}

# ---------------------------------------------------------------- text documents

function Get-AnsiEncoding {
    return [Text.Encoding]::GetEncoding([Globalization.CultureInfo]::CurrentCulture.TextInfo.ANSICodePage)
}

function New-TextDocument {
    param([string]$Text, [Text.Encoding]$Encoding)
    return New-Object PSObject -Property @{ Text = $Text; Encoding = $Encoding }
}

# Reads a file with the encoding it is in; the encoding object also writes
# the file back (its preamble is the byte-order mark, if any).
function Get-TextDocument {
    param([string]$Path)
    if (-not [IO.File]::Exists($Path)) {
        return New-TextDocument '' (New-Object Text.ASCIIEncoding)
    }
    $b = [IO.File]::ReadAllBytes($Path)
    $n = $b.Length
    if ($n -ge 3 -and $b[0] -eq 0xEF -and $b[1] -eq 0xBB -and $b[2] -eq 0xBF) {
        $enc = New-Object Text.UTF8Encoding -ArgumentList $true
        return New-TextDocument $enc.GetString($b, 3, $n - 3) $enc
    }
    if ($n -ge 2 -and $b[0] -eq 0xFF -and $b[1] -eq 0xFE) {
        $enc = New-Object Text.UnicodeEncoding -ArgumentList $false, $true
        return New-TextDocument $enc.GetString($b, 2, $n - 2) $enc
    }
    if ($n -ge 2 -and $b[0] -eq 0xFE -and $b[1] -eq 0xFF) {
        $enc = New-Object Text.UnicodeEncoding -ArgumentList $true, $true
        return New-TextDocument $enc.GetString($b, 2, $n - 2) $enc
    }
    $strict = New-Object Text.UTF8Encoding -ArgumentList $false, $true
    $decoded = $null
    try { $decoded = $strict.GetString($b) } catch { $decoded = $null }
    if ($null -ne $decoded) {
        return New-TextDocument $decoded (New-Object Text.UTF8Encoding -ArgumentList $false)
    }
    $ansi = Get-AnsiEncoding
    return New-TextDocument $ansi.GetString($b) $ansi
}

function Set-TextDocument {
    param([string]$Path, [string]$Text, [Text.Encoding]$Encoding)
    Ensure-Directory ([IO.Path]::GetDirectoryName($Path))
    $mark = $Encoding.GetPreamble()
    $body = $Encoding.GetBytes($Text)
    $bytes = New-Object byte[] ($mark.Length + $body.Length)
    [Array]::Copy($mark, 0, $bytes, 0, $mark.Length)
    [Array]::Copy($body, 0, $bytes, $mark.Length, $body.Length)
    [IO.File]::WriteAllBytes($Path, $bytes)
}

function Get-NewLine {
    return "`r`n"
}

# Collapses runs of three or more line breaks to one blank line and drops
# line breaks at the very start.
function Format-CollapsedText {
    param([string]$Text)
    $nl = Get-NewLine
    $t = [regex]::Replace($Text, '(?m)(\r?\n){3,}', $nl + $nl)
    return $t.TrimStart([char[]]"`r`n")
}

# ---------------------------------------------------------------- managed lines

function Add-ManagedCommand {
    param([string]$Path, [string]$Id, [string]$Command, [string]$ExistingPattern)
    $doc = Get-TextDocument $Path
    $opts = [Text.RegularExpressions.RegexOptions]::IgnoreCase -bor [Text.RegularExpressions.RegexOptions]::Multiline
    if ([regex]::IsMatch($doc.Text, $ExistingPattern, $opts)) { return }
    $nl = Get-NewLine
    $t = $doc.Text.TrimEnd([char[]]"`r`n")
    if ($t.Length -gt 0) { $t += $nl + $nl }
    $t += '// BEGIN Norvane managed: ' + $Id + $nl + $Command + $nl + '// END Norvane managed: ' + $Id + $nl
    Set-TextDocument $Path $t $doc.Encoding
}

function Remove-ManagedBlocks {
    param([string]$Path)
    if (-not [IO.File]::Exists($Path)) { return }
    $doc = Get-TextDocument $Path
    $t = [regex]::Replace($doc.Text, '(?ims)^\s*// BEGIN Norvane managed: (?<id>[^\r\n]+)\r?\n.*?^\s*// END Norvane managed: \k<id>\s*\r?\n?', '')
    Set-TextDocument $Path (Format-CollapsedText $t) $doc.Encoding
}

function Remove-LegacyTabCommands {
    param([string]$Path)
    if (-not [IO.File]::Exists($Path)) { return }
    $doc = Get-TextDocument $Path
    $t = $doc.Text
    $t = [regex]::Replace($t, '(?im)^\s*exec\s+Norvane_TAB(?:_DEFAULT)?\.cfg\s*(?://.*)?\r?\n?', '')
    $t = [regex]::Replace($t, '(?im)^\s*//\s*Norvane Slovak Scoreboard\s*\r?\n?', '')
    $t = [regex]::Replace($t, '(?im)^\s*//\s*Norvane - original scoreboard restore\s*\r?\n?', '')
    Set-TextDocument $Path (Format-CollapsedText $t) $doc.Encoding
}

function Get-CstrikePath {
    param([string]$Name)
    return Join-GamePath $script:gameRoot ('cstrike\' + $Name)
}

function Save-OriginalTabBinding {
    $saved = Join-GamePath $script:stateRoot 'original_tab_bind.cfg'
    if ([IO.File]::Exists($saved)) { return }
    Ensure-Directory $script:stateRoot
    $binding = $script:StandardTabBinding
    $config = Get-CstrikePath 'config.cfg'
    if ([IO.File]::Exists($config)) {
        $doc = Get-TextDocument $config
        $m = [regex]::Match($doc.Text, '(?im)^\s*bind\s+"?TAB"?\s+"[^"\r\n]+"\s*$')
        if ($m.Success -and $m.Value.IndexOf('+norvane_tab', [StringComparison]::OrdinalIgnoreCase) -lt 0) {
            $binding = $m.Value.Trim()
        }
    }
    [IO.File]::WriteAllBytes($saved, (New-Object Text.ASCIIEncoding).GetBytes($binding + (Get-NewLine)))
}

function Restore-OriginalTabBinding {
    $config = Get-CstrikePath 'config.cfg'
    if (-not [IO.File]::Exists($config)) { return }
    $binding = $script:StandardTabBinding
    $saved = Join-GamePath $script:stateRoot 'original_tab_bind.cfg'
    if ([IO.File]::Exists($saved)) {
        $s = [IO.File]::ReadAllText($saved, (New-Object Text.UTF8Encoding -ArgumentList $false)).Trim()
        if ($s.Length -gt 0) { $binding = $s }
    }
    $doc = Get-TextDocument $config
    # The binding replaces the matched line, taken literally. The pattern's
    # outer \s* can reach back over blank lines and forward over the line's
    # CR (or its whole line break at the end of the file); those line breaks
    # are the player's and are kept.
    $evaluator = {
        param($m)
        $v = $m.Value
        $lead = $v.Substring(0, $v.Length - $v.TrimStart().Length)
        $keep = $lead.Substring(0, $lead.LastIndexOf("`n") + 1)
        $trail = $v.Substring($v.TrimEnd().Length)
        return $keep + $binding + [regex]::Replace($trail, '[^\r\n]', '')
    }
    $t = [regex]::Replace($doc.Text, '(?im)^\s*bind\s+"?TAB"?\s+"?\+norvane_tab"?\s*$', [Text.RegularExpressions.MatchEvaluator]$evaluator)
    Set-TextDocument $config $t $doc.Encoding
}

function Backup-Configs {
    Ensure-Directory $script:configBackupRoot
    foreach ($name in @('config.cfg', 'userconfig.cfg', 'autoexec.cfg')) {
        $source = Get-CstrikePath $name
        $copy = Join-GamePath $script:configBackupRoot $name
        if ([IO.File]::Exists($source) -and -not [IO.File]::Exists($copy)) {
            [IO.File]::Copy($source, $copy, $false)
        }
    }
}

$script:TabExecPattern = '^\s*exec\s+Norvane_TAB\.cfg\s*$'

function Install-TabConfig {
    if (-not [IO.Directory]::Exists((Join-GamePath $script:gameRoot 'cstrike'))) {
        throw 'Priecinok cstrike nebol najdeny.'
    }
    if (-not [IO.File]::Exists((Get-CstrikePath 'Norvane_TAB.cfg'))) {
        throw 'Subor Norvane_TAB.cfg nebol najdeny.'
    }
    Ensure-Directory $script:metaRoot
    Save-OriginalTabBinding
    Backup-Configs
    Add-ManagedCommand (Get-CstrikePath 'userconfig.cfg') 'tab-userconfig' 'exec Norvane_TAB.cfg' $script:TabExecPattern
    Add-ManagedCommand (Get-CstrikePath 'autoexec.cfg') 'tab-autoexec' 'exec Norvane_TAB.cfg' $script:TabExecPattern
    $config = Get-CstrikePath 'config.cfg'
    if ([IO.File]::Exists($config)) {
        Add-ManagedCommand $config 'load-userconfig' 'exec userconfig.cfg' '^\s*exec\s+userconfig\.cfg\s*$'
    }
    Write-Log 'OK: Norvane TAB konfiguracia bola aktivovana.'
}

function Restore-TabConfig {
    foreach ($name in @('config.cfg', 'userconfig.cfg', 'autoexec.cfg')) {
        Remove-ManagedBlocks (Get-CstrikePath $name)
    }
    foreach ($name in @('userconfig.cfg', 'autoexec.cfg')) {
        Remove-LegacyTabCommands (Get-CstrikePath $name)
    }
    Restore-OriginalTabBinding
    Write-Log 'OK: povodne spravanie klavesu TAB bolo obnovene.'
}

$script:RequiredFiles = @(
    'Norvane\Launcher\Norvane.Launcher.exe',
    'cstrike\Norvane_TAB.cfg',
    'cstrike\resource\cstrike_english.txt',
    'cstrike\resource\gameui_english.txt',
    'platform\servers\serverbrowser_english.txt',
    'valve\resource\valve_english.txt'
)

function Test-Installation {
    foreach ($rel in $script:RequiredFiles) {
        if (-not [IO.File]::Exists((Join-GamePath $script:gameRoot $rel))) {
            throw ('Chyba povinny subor: ' + $rel)
        }
    }
    $active = $false
    foreach ($name in @('userconfig.cfg', 'autoexec.cfg')) {
        $doc = Get-TextDocument (Get-CstrikePath $name)
        if ([regex]::IsMatch($doc.Text, '(?im)' + $script:TabExecPattern)) { $active = $true }
    }
    if (-not $active) { throw 'Norvane_TAB.cfg nie je aktivovany v konfiguracii.' }
    Write-Log 'OK: kontrola instalacie bola uspesna.'
}

# ---------------------------------------------------------------- frame

# Runs one action and returns its exit code; every error ends here.
function Invoke-NorvaneConfig {
    param([string]$Action, [string]$GamePath, [string]$ManifestPath = '', [switch]$Silent)
    $inv = [Globalization.CultureInfo]::InvariantCulture
    try {
        $root = Get-CanonicalGamePath $GamePath
    } catch {
        $line = [string]::Format($inv, '{0:yyyy-MM-dd HH:mm:ss}  CHYBA: neplatna cesta hry "{1}": {2}', [DateTime]::Now, $GamePath, $_.Exception.Message)
        try {
            Add-Utf8LogLine ([IO.Path]::Combine([IO.Path]::GetTempPath(), $script:LogFileName)) $line
        } catch {
            # the first error must stay visible
        }
        if (-not $Silent) { Write-ConsoleLine ('[CHYBA] ' + $line) }
        return 1
    }
    Set-GamePaths $root
    Write-Log ([string]::Format($inv, 'START: Action={0}; GamePath={1}; PowerShell={2}; 64-bit={3}', $Action, $root, $PSVersionTable.PSVersion.ToString(), [Environment]::Is64BitProcess))
    try {
        switch ($Action) {
            'TestRunning' {
                if (Test-GameRunning) { return 10 }
                return 0
            }
            'BackupPayload' {
                Backup-Payload $ManifestPath
                Write-Log 'OK: povodne subory boli bezpecne zalohovane.'
            }
            'RestorePayload' {
                Restore-Payload $ManifestPath
                Write-Log 'OK: povodne subory boli obnovene.'
            }
            'Install' {
                Assert-GameNotRunning
                Install-TabConfig
            }
            'Restore' {
                Assert-GameNotRunning
                Restore-TabConfig
            }
            'Uninstall' {
                Assert-GameNotRunning
                Restore-TabConfig
            }
            'Check' {
                Test-Installation
            }
            default {
                throw ('Neznama akcia: ' + $Action)
            }
        }
        Write-Log ('END: Action={0}; ExitCode=0' -f $Action)
        return 0
    } catch {
        $err = $_
        Write-Log ('CHYBA [{0}]: {1}' -f $err.Exception.GetType().FullName, $err.Exception.Message)
        $position = ''
        if ($null -ne $err.InvocationInfo) { $position = [string]$err.InvocationInfo.PositionMessage }
        if (-not [string]::IsNullOrWhiteSpace($position)) {
            Write-Log ('MIESTO: ' + [regex]::Replace($position, '[\r\n]+', ' | '))
        }
        if (-not $Silent) { Write-ConsoleLine ('[CHYBA] ' + $err.Exception.Message) }
        return 1
    }
}

if ($MyInvocation.InvocationName -eq '.') { return }

$exitCode = 1
try {
    $exitCode = Invoke-NorvaneConfig -Action $Action -GamePath $GamePath -ManifestPath $ManifestPath -Silent:$Silent
} catch {
    $exitCode = 1
}
exit $exitCode
