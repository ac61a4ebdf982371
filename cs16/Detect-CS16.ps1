# Hlada priecinok CS 1.6 (Half-Life s hl.exe a cstrike) v knizniciach Steamu.
# Exit 0: cesta je v OutputFile. Exit 2: nic sa nenaslo. Iny kod: chyba.
[CmdletBinding()]
param(
    [Parameter(Mandatory = $true)]
    [string]$OutputFile,
    [string[]]$AdditionalSteamRoot = @()
)

Set-StrictMode -Version 2.0
$ErrorActionPreference = 'Stop'

$script:Sep = [IO.Path]::DirectorySeparatorChar

# Jedine citanie registra (testy ho nahradzaju); $null, ked kluc alebo hodnota chyba.
function Get-SteamRegistryValue {
    param([string]$Hive, [string]$View, [string]$SubKey, [string]$Name)
    $base = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]$Hive, [Microsoft.Win32.RegistryView]$View)
    try {
        $key = $base.OpenSubKey($SubKey)
        if ($null -eq $key) { return $null }
        try { return $key.GetValue($Name) } finally { $key.Close() }
    } finally {
        $base.Close()
    }
}

# Prida normalizovanu plnu cestu, ak v zozname nie je (bez ohladu na velkost pismen).
function Add-UniquePath {
    param($List, $Path)
    if ($null -eq $Path) { return }
    $p = ([string]$Path).Trim()
    if ($p.Length -eq 0) { return }
    $p = [Environment]::ExpandEnvironmentVariables($p.Trim('"'))
    if ($script:Sep -eq [char]'\') { $p = $p.Replace('/', '\') } else { $p = $p.Replace('\', '/') }
    # Samotne "D:" by GetFullPath citalo ako aktualny priecinok disku D.
    if ($script:Sep -eq [char]'\' -and $p -match '^[A-Za-z]:$') { $p += '\' }
    try { $p = [IO.Path]::GetFullPath($p) } catch { return }
    $p = $p.TrimEnd($script:Sep)
    foreach ($item in $List) {
        if ([string]::Equals($item, $p, [StringComparison]::OrdinalIgnoreCase)) { return }
    }
    [void]$List.Add($p)
}

# HKCU SteamPath a priecinok SteamExe, potom HKLM InstallPath (64 a 32 bit).
function Add-SteamRegistryPaths {
    param($List)
    try {
        Add-UniquePath $List (Get-SteamRegistryValue 'CurrentUser' 'Default' 'Software\Valve\Steam' 'SteamPath')
        $exe = [string](Get-SteamRegistryValue 'CurrentUser' 'Default' 'Software\Valve\Steam' 'SteamExe')
        if ($exe.Trim().Length -gt 0) {
            if ($script:Sep -ne [char]'\') { $exe = $exe.Replace('\', '/') }
            Add-UniquePath $List ([IO.Path]::GetDirectoryName($exe.Trim().Trim('"')))
        }
    } catch { }
    foreach ($view in 'Registry64', 'Registry32') {
        try {
            Add-UniquePath $List (Get-SteamRegistryValue 'LocalMachine' $view 'SOFTWARE\Valve\Steam' 'InstallPath')
        } catch { }
    }
}

# Koren Steamu a kniznice z libraryfolders.vdf; chyba suboru len ukonci krok.
function Add-LibrariesFromVdf {
    param($List, [string]$SteamRoot)
    Add-UniquePath $List $SteamRoot
    $vdf = $SteamRoot + $script:Sep + 'steamapps' + $script:Sep + 'libraryfolders.vdf'
    try {
        if (-not (Test-Path -LiteralPath $vdf -PathType Leaf)) { return }
        $text = [IO.File]::ReadAllText($vdf, [Text.Encoding]::UTF8)
        $pattern = '"path"\s+"(?<path>(?:\\.|[^"])*)"'
        foreach ($m in [regex]::Matches($text, $pattern, [Text.RegularExpressions.RegexOptions]::IgnoreCase)) {
            Add-UniquePath $List ($m.Groups['path'].Value.Replace('\\', [string]$script:Sep))
        }
    } catch { }
}

# Prvy priecinok Half-Life s hl.exe a priecinkom cstrike, inak $null.
function Find-CS16Folder {
    param([string[]]$AdditionalSteamRoot = @())
    $steamRoots = New-Object System.Collections.ArrayList
    Add-SteamRegistryPaths $steamRoots
    foreach ($root in $AdditionalSteamRoot) { Add-UniquePath $steamRoots $root }
    foreach ($name in 'ProgramFiles(x86)', 'ProgramFiles') {
        $pf = [Environment]::GetEnvironmentVariable($name)
        if (-not [string]::IsNullOrEmpty($pf)) { Add-UniquePath $steamRoots ($pf + $script:Sep + 'Steam') }
    }

    $libraryRoots = New-Object System.Collections.ArrayList
    foreach ($root in $steamRoots) { Add-LibrariesFromVdf $libraryRoots $root }

    foreach ($lib in $libraryRoots) {
        $candidate = $lib + $script:Sep + 'steamapps' + $script:Sep + 'common' + $script:Sep + 'Half-Life'
        if ((Test-Path -LiteralPath ($candidate + $script:Sep + 'hl.exe') -PathType Leaf) -and
            (Test-Path -LiteralPath ($candidate + $script:Sep + 'cstrike') -PathType Container)) {
            return [IO.Path]::GetFullPath($candidate).TrimEnd($script:Sep)
        }
    }
    return $null
}

# UTF-8 bez BOM a bez konca riadku.
function Write-DetectionResult {
    param([string]$Path, [string]$Value)
    $full = [IO.Path]::GetFullPath($Path)
    $dir = [IO.Path]::GetDirectoryName($full)
    if (-not [string]::IsNullOrEmpty($dir)) { [void][IO.Directory]::CreateDirectory($dir) }
    [IO.File]::WriteAllBytes($full, (New-Object Text.UTF8Encoding($false)).GetBytes($Value))
}

# Hlavna cast bezi len pri spusteni skriptu, nie pri dot-sourcingu.
if ($MyInvocation.InvocationName -ne '.') {
    $found = Find-CS16Folder -AdditionalSteamRoot $AdditionalSteamRoot
    if ([string]::IsNullOrEmpty($found)) { exit 2 }
    Write-DetectionResult -Path $OutputFile -Value $found
    exit 0
}
