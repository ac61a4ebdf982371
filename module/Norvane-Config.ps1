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
    if ($Base.EndsWith('\', [StringComparison]::Ordinal) -or $Base.EndsWith($sep, [StringComparison]::Ordinal)) { return $Base + $rel }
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

# The attributes of whatever is at Path, without following a link there
# (a link reports its own attributes, ReparsePoint among them, even when it
# points nowhere); null when nothing is there.
function Get-PathAttributes {
    param([string]$Path)
    $a = [int]([IO.FileInfo]::new($Path)).Attributes
    if ($a -eq -1) { return $null }
    return [IO.FileAttributes]$a
}

function Test-LinkAttribute {
    param($Attributes)
    return ($null -ne $Attributes -and ([int]$Attributes -band [int][IO.FileAttributes]::ReparsePoint) -ne 0)
}

# The target of a symbolic link or junction as the file system reports it;
# empty for anything else (other reparse points, or no answer).
function Get-LinkTarget {
    param([string]$Path)
    try {
        $item = Get-Item -LiteralPath $Path -Force
        $type = $item.PSObject.Properties['LinkType']
        $target = $item.PSObject.Properties['Target']
        if ($null -eq $type -or $null -eq $target) { return '' }
        if (@('SymbolicLink', 'Junction') -notcontains [string]$type.Value) { return '' }
        $first = @($target.Value) | Select-Object -First 1
        if ($null -eq $first) { return '' }
        return [string]$first
    } catch {
        return ''
    }
}

# The game folder's real location: every link on the way to it (a Steam
# library moved to another drive, or the game folder itself) is followed
# once, here. Links whose target cannot be read or does not exist stay in
# the path as they are. Never throws.
function Resolve-RealFolder {
    param([string]$Path)
    try {
        $sep = [string][IO.Path]::DirectorySeparatorChar
        $root = [IO.Path]::GetPathRoot($Path)
        if ([string]::IsNullOrEmpty($root)) { return $Path }
        $queue = New-Object 'System.Collections.Generic.Queue[string]'
        foreach ($p in $Path.Substring($root.Length).Split([char[]]$sep)) { if ($p.Length -gt 0) { $queue.Enqueue($p) } }
        $current = $root
        $hops = 0
        while ($queue.Count -gt 0) {
            $part = $queue.Dequeue()
            if ($part -eq '.') { continue }
            if ($part -eq '..') {
                $up = [IO.Path]::GetDirectoryName($current)
                if (-not [string]::IsNullOrEmpty($up)) { $current = $up }
                continue
            }
            if ($current.EndsWith($sep, [StringComparison]::Ordinal)) { $next = $current + $part } else { $next = $current + $sep + $part }
            $target = ''
            if ($hops -lt 32 -and (Test-LinkAttribute (Get-PathAttributes $next))) { $target = Get-LinkTarget $next }
            if ($target.Length -gt 0) {
                $full = [IO.Path]::GetFullPath([IO.Path]::Combine($current, $target))
                $fullRoot = [IO.Path]::GetPathRoot($full)
                if (-not [string]::IsNullOrEmpty($fullRoot) -and $null -ne (Get-PathAttributes $full)) {
                    $hops++
                    $rest = $queue.ToArray()
                    $queue.Clear()
                    foreach ($p in $full.Substring($fullRoot.Length).Split([char[]]$sep)) { if ($p.Length -gt 0) { $queue.Enqueue($p) } }
                    foreach ($p in $rest) { $queue.Enqueue($p) }
                    $current = $fullRoot
                    continue
                }
            }
            $current = $next
        }
        return $current
    } catch {
        return $Path
    }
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

# A path below the game folder as the module's messages name it.
function Get-GameRelativePath {
    param([string]$Path)
    $sep = [string][IO.Path]::DirectorySeparatorChar
    $prefix = $script:gameRoot
    if (-not $prefix.EndsWith($sep, [StringComparison]::Ordinal)) { $prefix += $sep }
    if ($Path.StartsWith($prefix, [StringComparison]::Ordinal)) { $Path = $Path.Substring($prefix.Length) }
    return $Path.Replace($sep, '\')
}

# The one guard of every file operation in the game folder. The module runs
# with administrator rights in a folder that every local user may change,
# so no path below the game folder is followed through a link (reparse
# point: junction, symbolic link, mount point). Walks from the game folder
# down to Path and returns the first step that is a link, relative to the
# game folder; a path that lies neither in nor below the game folder is
# returned whole. Empty when the path is safe; the game folder itself is,
# as it was resolved once to its real location. Steps that do not exist
# yet end the walk: the module creates them as ordinary folders and files.
function Find-PathLink {
    param([string]$Path)
    $sep = [string][IO.Path]::DirectorySeparatorChar
    $prefix = $script:gameRoot
    if (-not $prefix.EndsWith($sep, [StringComparison]::Ordinal)) { $prefix += $sep }
    if ($Path -ceq $script:gameRoot -or $Path -ceq $prefix) { return '' }
    if (-not $Path.StartsWith($prefix, [StringComparison]::Ordinal)) { return $Path }
    $current = $prefix.Substring(0, $prefix.Length - 1)
    foreach ($part in $Path.Substring($prefix.Length).Split([char[]]$sep)) {
        if ($part.Length -eq 0) { continue }
        if ($part -eq '.' -or $part -eq '..') { return $Path }
        $current = $current + $sep + $part
        $attrs = Get-PathAttributes $current
        if ($null -eq $attrs) { return '' }
        if (Test-LinkAttribute $attrs) { return (Get-GameRelativePath $current) }
    }
    return ''
}

function Assert-NoPathLink {
    param([string]$Path)
    $step = Find-PathLink $Path
    if ($step.Length -gt 0) { throw ('cesta opusta cielovy priecinok: "' + $step + '"') }
}

# File operations in the game folder: each checks its paths first.

function Ensure-Directory {
    param([string]$Path)
    Assert-NoPathLink $Path
    if (-not [IO.Directory]::Exists($Path)) { [void][IO.Directory]::CreateDirectory($Path) }
}

function Test-GameFile {
    param([string]$Path)
    Assert-NoPathLink $Path
    return [IO.File]::Exists($Path)
}

function Test-GameFolder {
    param([string]$Path)
    Assert-NoPathLink $Path
    return [IO.Directory]::Exists($Path)
}

function Read-GameFileBytes {
    param([string]$Path)
    Assert-NoPathLink $Path
    return , [IO.File]::ReadAllBytes($Path)
}

function Write-GameFileBytes {
    param([string]$Path, [byte[]]$Bytes)
    Assert-NoPathLink $Path
    [IO.File]::WriteAllBytes($Path, $Bytes)
}

# Clears read-only and hidden so that Windows lets the file be replaced or
# deleted.
function Clear-FileAttributes {
    param([string]$Path)
    Assert-NoPathLink $Path
    [IO.File]::SetAttributes($Path, [IO.FileAttributes]::Normal)
}

function Copy-GameFile {
    param([string]$Source, [string]$Destination, [bool]$Overwrite)
    Assert-NoPathLink $Source
    Assert-NoPathLink $Destination
    [IO.File]::Copy($Source, $Destination, $Overwrite)
}

# Deletes a file, also a read-only or hidden one.
function Remove-GameFile {
    param([string]$Path)
    Clear-FileAttributes $Path
    [IO.File]::Delete($Path)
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

# Norvane_INSTALL.log in the user's temporary folder.
function Get-FallbackLogPath {
    return [IO.Path]::Combine([IO.Path]::GetTempPath(), $script:LogFileName)
}

# Logging never harms the action: every failure of the write is ignored.
# An install log that is a link is never written through; its lines go to
# the fallback log instead (the action itself then fails, see the frame).
function Write-Log {
    param([string]$Message)
    $line = (Get-LogTimestamp) + '  ' + $Message
    $target = $script:logPath
    try {
        if ((Find-PathLink $target).Length -gt 0) { $target = Get-FallbackLogPath }
    } catch {
        $target = Get-FallbackLogPath
    }
    try {
        Add-Utf8LogLine $target $line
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
    Assert-NoPathLink $Path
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
        if ($rel.Contains('..') -or $rel.StartsWith('\', [StringComparison]::Ordinal) -or $rel -match '^[A-Za-z]:') {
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
    Write-GameFileBytes $path (New-Object byte[] 0)
}

function Test-StateMarker {
    param([string]$Category, [string]$RelativePath)
    return (Test-GameFile (Get-StateMarkerPath $Category $RelativePath))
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
        if ((Test-GameFile $backup) -or (Test-StateMarker 'missing' $rel) -or (Test-StateMarker 'preexisting' $rel)) {
            continue
        }
        $source = Join-GamePath $script:gameRoot $rel
        if (-not (Test-GameFile $source)) {
            New-StateMarker 'missing' $rel
            continue
        }
        if ((Get-FileSha256 $source) -eq $entry.Hash) {
            New-StateMarker 'preexisting' $rel
            continue
        }
        Ensure-Directory ([IO.Path]::GetDirectoryName($backup))
        Copy-GameFile $source $backup $true
    }
}

# Puts the game folder back as the record describes it. Once an entry is
# back in place its record (backup copy and markers) goes, so that no record
# outlives the restore it was made for and the next BackupPayload records
# the game's file as it is then. A run cut off half-way keeps the records of
# the entries it did not reach; running it again finishes the job.
function Restore-Payload {
    param([string]$ManifestPath)
    $entries = @(Get-ManifestEntries $ManifestPath)
    foreach ($entry in $entries) {
        $rel = $entry.RelativePath
        $backup = Join-GamePath $script:backupRoot $rel
        $missing = Get-StateMarkerPath 'missing' $rel
        $preexisting = Get-StateMarkerPath 'preexisting' $rel
        $target = Join-GamePath $script:gameRoot $rel
        if (Test-GameFile $backup) {
            Ensure-Directory ([IO.Path]::GetDirectoryName($target))
            if (Test-GameFile $target) { Clear-FileAttributes $target }
            Copy-GameFile $backup $target $true
        } elseif (Test-GameFile $missing) {
            if (Test-GameFile $target) { Remove-GameFile $target }
        } elseif (-not (Test-GameFile $preexisting)) {
            continue
        }
        # a preexisting marker: the target stays as it is
        foreach ($record in @($backup, $missing, $preexisting)) {
            if (Test-GameFile $record) { Remove-GameFile $record }
        }
    }
}

# ---------------------------------------------------------------- text documents

# One registry value, or null when there is none (or no registry at all).
# The only registry read of the module, so that a test can replace it.
function Get-RegistryValue {
    param([string]$Key, [string]$Name)
    try {
        return [Microsoft.Win32.Registry]::GetValue($Key, $Name, $null)
    } catch {
        return $null
    }
}

# The system's ANSI code page, the one the game and Windows use for files
# without a mark; not the user's regional format. Windows PowerShell's
# default encoding is exactly that (code page 0 asks for it). PowerShell 7
# has UTF-8 as its default, so it reads the system setting itself; off
# Windows, where there is none, the machine's installed locale stands in.
function Get-SystemAnsiCodePage {
    if ($PSVersionTable.PSEdition -ne 'Core') {
        return [Text.Encoding]::GetEncoding(0).CodePage
    }
    $value = Get-RegistryValue 'HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Nls\CodePage' 'ACP'
    $cp = 0
    if ($null -ne $value -and [int]::TryParse([string]$value, [ref]$cp) -and $cp -gt 0) { return $cp }
    return [Globalization.CultureInfo]::InstalledUICulture.TextInfo.ANSICodePage
}

function Get-AnsiEncoding {
    return [Text.Encoding]::GetEncoding((Get-SystemAnsiCodePage))
}

function New-TextDocument {
    param([string]$Text, [Text.Encoding]$Encoding)
    return New-Object PSObject -Property @{ Text = $Text; Encoding = $Encoding }
}

# Reads a file with the encoding it is in; the encoding object also writes
# the file back (its preamble is the byte-order mark, if any).
function Get-TextDocument {
    param([string]$Path)
    if (-not (Test-GameFile $Path)) {
        return New-TextDocument '' (New-Object Text.ASCIIEncoding)
    }
    $b = Read-GameFileBytes $Path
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

# Writes the bytes of an open stream; a test replaces it to cut a write off.
function Write-StreamBytes {
    param([IO.Stream]$Stream, [byte[]]$Bytes)
    $Stream.Write($Bytes, 0, $Bytes.Length)
}

# Attributes a player uses to protect a file; they are taken off for the
# moment of the replacement and put back at once.
$script:ProtectingAttributes = [int]([IO.FileAttributes]::ReadOnly -bor [IO.FileAttributes]::Hidden -bor [IO.FileAttributes]::System)
$script:SettableAttributes = [int]([IO.FileAttributes]::ReadOnly -bor [IO.FileAttributes]::Hidden -bor [IO.FileAttributes]::System -bor
    [IO.FileAttributes]::Archive -bor [IO.FileAttributes]::NotContentIndexed -bor [IO.FileAttributes]::Temporary -bor [IO.FileAttributes]::Offline)

function Set-FileAttributeValue {
    param([string]$Path, [int]$Attributes)
    $a = $Attributes -band $script:SettableAttributes
    if ($a -eq 0) { $a = [int][IO.FileAttributes]::Normal }
    [IO.File]::SetAttributes($Path, [IO.FileAttributes]$a)
}

# Replaces a player's file in one step: the new content goes into a file
# beside it, which then takes the old file's place ([IO.File]::Replace; a
# new file is moved into place). A write cut off half-way leaves the old
# file as it was. A read-only, hidden or system file keeps those attributes;
# the install log says so.
function Write-FileReplacing {
    param([string]$Path, [byte[]]$Bytes)
    $temp = $Path + '.norvane-tmp'
    Assert-NoPathLink $Path
    Assert-NoPathLink $temp
    if ($null -ne (Get-PathAttributes $temp)) { Remove-GameFile $temp }
    $written = $false
    try {
        $stream = New-Object IO.FileStream -ArgumentList $temp, ([IO.FileMode]::CreateNew), ([IO.FileAccess]::Write), ([IO.FileShare]::None)
        try {
            Write-StreamBytes $stream $Bytes
            $stream.Flush($true)
        } finally {
            $stream.Dispose()
        }
        $written = $true
        $attrs = Get-PathAttributes $Path
        if ($null -eq $attrs) {
            [IO.File]::Move($temp, $Path)
            return
        }
        $guard = [int]$attrs -band $script:ProtectingAttributes
        if ($guard -ne 0) { Set-FileAttributeValue $Path ([int]$attrs -band -bnot $guard) }
        try {
            [IO.File]::Replace($temp, $Path, [Management.Automation.Language.NullString]::Value)
        } finally {
            if ($guard -ne 0 -and [IO.File]::Exists($Path)) { Set-FileAttributeValue $Path ([int]$attrs) }
        }
        if ($guard -ne 0) {
            Write-Log ('INFO: subor {0} ma atributy {1}; bol upraveny a atributy zostali zachovane.' -f (Get-GameRelativePath $Path), ([IO.FileAttributes]$guard))
        }
    } catch {
        $err = $_
        try {
            if ([IO.File]::Exists($temp)) {
                # The replacement can fail after the old file is gone; the
                # complete new content is then better than nothing.
                if ($written -and $null -eq (Get-PathAttributes $Path)) { [IO.File]::Move($temp, $Path) }
                else { [IO.File]::Delete($temp) }
            }
        } catch {
            # the first error is the one to report
        }
        throw $err
    }
}

function Set-TextDocument {
    param([string]$Path, [string]$Text, [Text.Encoding]$Encoding)
    Ensure-Directory ([IO.Path]::GetDirectoryName($Path))
    $mark = $Encoding.GetPreamble()
    $body = $Encoding.GetBytes($Text)
    $bytes = New-Object byte[] ($mark.Length + $body.Length)
    [Array]::Copy($mark, 0, $bytes, 0, $mark.Length)
    [Array]::Copy($body, 0, $bytes, $mark.Length, $body.Length)
    Write-FileReplacing $Path $bytes
}

# Writes the document's new text, unless the file exists and its text stays
# the same: then the file is not touched at all.
function Update-TextDocument {
    param([string]$Path, $Document, [string]$Text)
    if ([string]::Equals($Document.Text, $Text, [StringComparison]::Ordinal) -and (Test-GameFile $Path)) { return }
    Set-TextDocument $Path $Text $Document.Encoding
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

# The patterns work line by line: white space inside a line is [^\S\r\n]
# (any white space but a line break), so that no pattern reaches into the
# player's next or previous line. Only the managed block spans lines, and
# it takes the blank lines in front of its BEGIN line on purpose.
$script:TabExecPattern = '^[^\S\r\n]*exec[^\S\r\n]+Norvane_TAB\.cfg[^\S\r\n]*\r?$'
$script:UserconfigExecPattern = '^[^\S\r\n]*exec[^\S\r\n]+userconfig\.cfg[^\S\r\n]*\r?$'
$script:ManagedBlockPattern = '(?ims)^\s*// BEGIN Norvane managed: (?<id>[^\r\n]+)\r?\n.*?^\s*// END Norvane managed: \k<id>[^\S\r\n]*(?:\r?\n|\r?\z)'
$script:LegacyPatterns = @(
    '(?im)^[^\S\r\n]*exec[^\S\r\n]+Norvane_TAB(?:_DEFAULT)?\.cfg[^\S\r\n]*(?://[^\r\n]*)?(?:\r?\n|\r?\z)',
    '(?im)^[^\S\r\n]*//[^\S\r\n]*Norvane Slovak Scoreboard[^\S\r\n]*(?:\r?\n|\r?\z)',
    '(?im)^[^\S\r\n]*//[^\S\r\n]*Norvane - original scoreboard restore[^\S\r\n]*(?:\r?\n|\r?\z)'
)
$script:TabBindingPattern = '(?im)^[^\S\r\n]*bind[^\S\r\n]+"?TAB"?[^\S\r\n]+"[^"\r\n]+"[^\S\r\n]*\r?$'
$script:ClientBindingPattern = '(?im)^[^\S\r\n]*bind[^\S\r\n]+"?TAB"?[^\S\r\n]+"?\+norvane_tab"?[^\S\r\n]*(?=\r?$)'

function Add-ManagedCommand {
    param([string]$Path, [string]$Id, [string]$Command, [string]$ExistingPattern)
    $doc = Get-TextDocument $Path
    $opts = [Text.RegularExpressions.RegexOptions]::IgnoreCase -bor [Text.RegularExpressions.RegexOptions]::Multiline
    if ([regex]::IsMatch($doc.Text, $ExistingPattern, $opts)) { return }
    $nl = Get-NewLine
    $t = $doc.Text.TrimEnd([char[]]"`r`n")
    if ($t.Length -gt 0) { $t += $nl + $nl }
    $t += '// BEGIN Norvane managed: ' + $Id + $nl + $Command + $nl + '// END Norvane managed: ' + $Id + $nl
    Update-TextDocument $Path $doc $t
}

function Remove-ManagedBlocks {
    param([string]$Path)
    if (-not (Test-GameFile $Path)) { return }
    $doc = Get-TextDocument $Path
    $t = [regex]::Replace($doc.Text, $script:ManagedBlockPattern, '')
    Update-TextDocument $Path $doc (Format-CollapsedText $t)
}

function Remove-LegacyTabCommands {
    param([string]$Path)
    if (-not (Test-GameFile $Path)) { return }
    $doc = Get-TextDocument $Path
    $t = $doc.Text
    foreach ($pattern in $script:LegacyPatterns) { $t = [regex]::Replace($t, $pattern, '') }
    Update-TextDocument $Path $doc (Format-CollapsedText $t)
}

function Get-CstrikePath {
    param([string]$Name)
    return Join-GamePath $script:gameRoot ('cstrike\' + $Name)
}

function Save-OriginalTabBinding {
    $saved = Join-GamePath $script:stateRoot 'original_tab_bind.cfg'
    if (Test-GameFile $saved) { return }
    Ensure-Directory $script:stateRoot
    $binding = $script:StandardTabBinding
    $config = Get-CstrikePath 'config.cfg'
    if (Test-GameFile $config) {
        $doc = Get-TextDocument $config
        $m = [regex]::Match($doc.Text, $script:TabBindingPattern)
        if ($m.Success -and $m.Value.IndexOf('+norvane_tab', [StringComparison]::OrdinalIgnoreCase) -lt 0) {
            $binding = $m.Value.Trim()
        }
    }
    Write-GameFileBytes $saved ((New-Object Text.ASCIIEncoding).GetBytes($binding + (Get-NewLine)))
}

function Restore-OriginalTabBinding {
    $config = Get-CstrikePath 'config.cfg'
    if (-not (Test-GameFile $config)) { return }
    $binding = $script:StandardTabBinding
    $saved = Join-GamePath $script:stateRoot 'original_tab_bind.cfg'
    if (Test-GameFile $saved) {
        $s = [IO.File]::ReadAllText($saved, (New-Object Text.UTF8Encoding -ArgumentList $false)).Trim()
        if ($s.Length -gt 0) { $binding = $s }
    }
    $doc = Get-TextDocument $config
    # The binding replaces the matched line (its line break stays), taken
    # literally: no character of it refers to a matched group.
    $evaluator = { param($m) return $binding }
    $t = [regex]::Replace($doc.Text, $script:ClientBindingPattern, [Text.RegularExpressions.MatchEvaluator]$evaluator)
    Update-TextDocument $config $doc $t
}

function Backup-Configs {
    Ensure-Directory $script:configBackupRoot
    foreach ($name in @('config.cfg', 'userconfig.cfg', 'autoexec.cfg')) {
        $source = Get-CstrikePath $name
        $copy = Join-GamePath $script:configBackupRoot $name
        if ((Test-GameFile $source) -and -not (Test-GameFile $copy)) {
            Copy-GameFile $source $copy $false
        }
    }
}

function Install-TabConfig {
    if (-not (Test-GameFolder (Join-GamePath $script:gameRoot 'cstrike'))) {
        throw 'Priecinok cstrike nebol najdeny.'
    }
    if (-not (Test-GameFile (Get-CstrikePath 'Norvane_TAB.cfg'))) {
        throw 'Subor Norvane_TAB.cfg nebol najdeny.'
    }
    Ensure-Directory $script:metaRoot
    Save-OriginalTabBinding
    Backup-Configs
    Add-ManagedCommand (Get-CstrikePath 'userconfig.cfg') 'tab-userconfig' 'exec Norvane_TAB.cfg' $script:TabExecPattern
    Add-ManagedCommand (Get-CstrikePath 'autoexec.cfg') 'tab-autoexec' 'exec Norvane_TAB.cfg' $script:TabExecPattern
    $config = Get-CstrikePath 'config.cfg'
    if (Test-GameFile $config) {
        Add-ManagedCommand $config 'load-userconfig' 'exec userconfig.cfg' $script:UserconfigExecPattern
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
        if (-not (Test-GameFile (Join-GamePath $script:gameRoot $rel))) {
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

# The exception a failure is reported with: a failing .NET call speaks with
# the system's own message and type, not with PowerShell's wrapper around
# it ("Exception calling ...").
function Get-ReportedException {
    param($ErrorRecord)
    $ex = $ErrorRecord.Exception
    while ($null -ne $ex.InnerException -and (
            $ex -is [Management.Automation.MethodException] -or
            $ex -is [Management.Automation.SetValueException] -or
            $ex -is [Management.Automation.GetValueException] -or
            $ex -is [Reflection.TargetInvocationException])) {
        $ex = $ex.InnerException
    }
    return $ex
}

# Runs one action and returns its exit code; every error ends here.
function Invoke-NorvaneConfig {
    param([string]$Action, [string]$GamePath, [string]$ManifestPath = '', [switch]$Silent)
    $inv = [Globalization.CultureInfo]::InvariantCulture
    try {
        $root = Get-CanonicalGamePath $GamePath
    } catch {
        $line = [string]::Format($inv, '{0:yyyy-MM-dd HH:mm:ss}  CHYBA: neplatna cesta hry "{1}": {2}', [DateTime]::Now, $GamePath, (Get-ReportedException $_).Message)
        try {
            Add-Utf8LogLine (Get-FallbackLogPath) $line
        } catch {
            # the first error must stay visible
        }
        if (-not $Silent) { Write-ConsoleLine ('[CHYBA] ' + $line) }
        return 1
    }
    # The work happens in the game folder's real location, found once here.
    Set-GamePaths (Resolve-RealFolder $root)
    Write-Log ([string]::Format($inv, 'START: Action={0}; GamePath={1}; PowerShell={2}; 64-bit={3}', $Action, $root, $PSVersionTable.PSVersion.ToString(), [Environment]::Is64BitProcess))
    try {
        Assert-NoPathLink $script:logPath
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
        $ex = Get-ReportedException $err
        Write-Log ('CHYBA [{0}]: {1}' -f $ex.GetType().FullName, $ex.Message)
        $position = ''
        if ($null -ne $err.InvocationInfo) { $position = [string]$err.InvocationInfo.PositionMessage }
        if (-not [string]::IsNullOrWhiteSpace($position)) {
            Write-Log ('MIESTO: ' + [regex]::Replace($position, '[\r\n]+', ' | '))
        }
        if (-not $Silent) { Write-ConsoleLine ('[CHYBA] ' + $ex.Message) }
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
