# Shared helpers for the module suites: fixtures, whole runs through a new
# pwsh process, and a stand-in game process named hl.

$script:ModulePath = [IO.Path]::GetFullPath((Join-Path $PSScriptRoot '../../module/Norvane-Config.ps1'))
# The pwsh that runs the tests (a dotnet tool's process is dotnet itself, so
# ask for the command, not for this process's image).
$script:PwshPath = (Get-Command -Name pwsh -CommandType Application | Select-Object -First 1).Source

# Runs the module as callers do (-File) and returns its exit code and the
# lines it printed (stdout and stderr together). Env holds variables to set
# for the child only; WorkingDirectory its process working folder.
function Invoke-ModuleRun {
    param([string[]]$Arguments, [hashtable]$Env = @{}, [string]$WorkingDirectory = '')
    $saved = @{}
    foreach ($k in $Env.Keys) {
        $saved[$k] = [Environment]::GetEnvironmentVariable($k)
        [Environment]::SetEnvironmentVariable($k, $Env[$k])
    }
    if ($WorkingDirectory) { Push-Location -LiteralPath $WorkingDirectory }
    try {
        $out = @(& $script:PwshPath -NoLogo -NoProfile -NonInteractive -File $script:ModulePath @Arguments 2>&1 | ForEach-Object { "$_" })
        $code = $LASTEXITCODE
    } finally {
        if ($WorkingDirectory) { Pop-Location }
        foreach ($k in $saved.Keys) { [Environment]::SetEnvironmentVariable($k, $saved[$k]) }
    }
    return [pscustomobject]@{ ExitCode = $code; Output = $out }
}

function Write-Bytes {
    param([string]$Path, [byte[]]$Bytes)
    $dir = [IO.Path]::GetDirectoryName($Path)
    if (-not [IO.Directory]::Exists($dir)) { [void][IO.Directory]::CreateDirectory($dir) }
    [IO.File]::WriteAllBytes($Path, $Bytes)
}

function Write-Ascii {
    param([string]$Path, [string]$Text)
    Write-Bytes $Path ([Text.Encoding]::ASCII.GetBytes($Text))
}

# Relative path with backslashes -> path under Root on this platform.
function Get-FixturePath {
    param([string]$Root, [string]$Relative)
    return [IO.Path]::Combine($Root, $Relative.Replace('\', [string][IO.Path]::DirectorySeparatorChar))
}

function Get-Sha256Hex {
    param([byte[]]$Bytes)
    $sha = [Security.Cryptography.SHA256]::Create()
    try { return ([BitConverter]::ToString($sha.ComputeHash($Bytes)).Replace('-', '')).ToLowerInvariant() } finally { $sha.Dispose() }
}

# A fresh, empty game folder under TestDrive.
function New-GameFolder {
    param([string]$Name = 'game')
    $root = Join-Path $TestDrive ($Name + '-' + [Guid]::NewGuid().ToString('N').Substring(0, 8))
    [void][IO.Directory]::CreateDirectory($root)
    return $root
}

# File name -> SHA-256 of content, for every file under Root (relative names
# with '/'); shows whether anything in a folder changed.
function Get-TreeSnapshot {
    param([string]$Root, [switch]$ExceptLog)
    $map = @{}
    if (-not [IO.Directory]::Exists($Root)) { return $map }
    foreach ($f in [IO.Directory]::GetFiles($Root, '*', [IO.SearchOption]::AllDirectories)) {
        $rel = $f.Substring($Root.Length + 1).Replace('\', '/')
        $map[$rel] = Get-Sha256Hex ([IO.File]::ReadAllBytes($f))
    }
    if ($ExceptLog) { $map.Remove('Norvane_INSTALL.log') }
    return $map
}

function Compare-Snapshot {
    param([hashtable]$Before, [hashtable]$After)
    $diff = @()
    foreach ($k in $Before.Keys) { if (-not $After.ContainsKey($k) -or $After[$k] -ne $Before[$k]) { $diff += $k } }
    foreach ($k in $After.Keys) { if (-not $Before.ContainsKey($k)) { $diff += $k } }
    return , $diff
}

# Starts a copy of sleep named hl: a running game as Get-Process sees it.
function Start-FakeGame {
    $dir = Join-Path $TestDrive ('fakegame-' + [Guid]::NewGuid().ToString('N').Substring(0, 8))
    [void][IO.Directory]::CreateDirectory($dir)
    $hl = Join-Path $dir 'hl'
    Copy-Item -LiteralPath '/bin/sleep' -Destination $hl
    & chmod +x $hl
    $p = Start-Process -FilePath $hl -ArgumentList '600' -PassThru
    $deadline = [DateTime]::Now.AddSeconds(5)
    while (-not (Get-Process -Name hl -ErrorAction SilentlyContinue) -and [DateTime]::Now -lt $deadline) { Start-Sleep -Milliseconds 50 }
    return $p
}

function Stop-FakeGame {
    param($Process)
    if ($null -ne $Process -and -not $Process.HasExited) {
        $Process.Kill()
        $Process.WaitForExit(5000) | Out-Null
    }
}

# Lines of the install log without the byte-order mark.
function Get-LogLines {
    param([string]$Path)
    if (-not [IO.File]::Exists($Path)) { return @() }
    $text = [IO.File]::ReadAllText($Path, (New-Object Text.UTF8Encoding -ArgumentList $false))
    return @($text -split "`r`n" | Where-Object { $_ -ne '' })
}

$script:RequiredFiles = @(
    'Norvane\Launcher\Norvane.Launcher.exe',
    'cstrike\Norvane_TAB.cfg',
    'cstrike\resource\cstrike_english.txt',
    'cstrike\resource\gameui_english.txt',
    'platform\servers\serverbrowser_english.txt',
    'valve\resource\valve_english.txt'
)

# A game folder with every file Check requires and the TAB client activated
# in userconfig.cfg.
function New-InstalledGame {
    $root = New-GameFolder 'installed'
    foreach ($rel in $script:RequiredFiles) { Write-Ascii (Get-FixturePath $root $rel) "x`r`n" }
    Write-Ascii (Get-FixturePath $root 'cstrike\userconfig.cfg') "exec Norvane_TAB.cfg`r`n"
    return $root
}

# Writes a manifest (CR LF lines, hash two blanks path) for the given
# relative path -> content bytes table and returns its path.
function New-Manifest {
    param([System.Collections.Specialized.OrderedDictionary]$Files, [string]$Name = 'payload-manifest.sha256')
    $dir = Join-Path $TestDrive ('manifest-' + [Guid]::NewGuid().ToString('N').Substring(0, 8))
    [void][IO.Directory]::CreateDirectory($dir)
    $sb = New-Object Text.StringBuilder
    foreach ($k in $Files.Keys) { [void]$sb.Append((Get-Sha256Hex $Files[$k]) + '  ' + $k.Replace('\', '/') + "`r`n") }
    $path = Join-Path $dir $Name
    Write-Ascii $path $sb.ToString()
    return $path
}
