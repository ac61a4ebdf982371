# Links in the game folder: the module runs elevated in a folder that every
# local user may change, so no action follows a link (symbolic link,
# junction) below the game folder out of it. Links above the game folder,
# and the game folder itself being one, are the player's business.

BeforeDiscovery {
    # Where a user plants a link, and the actions that would follow it.
    $script:LinkCases = @(
        @{ Link = 'cstrike\resource'; Actions = @('BackupPayload', 'RestorePayload', 'Check') }
        @{ Link = 'cstrike\resource\cstrike_english.txt'; Actions = @('BackupPayload', 'RestorePayload', 'Check') }
        @{ Link = '.Norvane'; Actions = @('BackupPayload', 'RestorePayload', 'Install', 'Uninstall') }
        @{ Link = '.Norvane\backup'; Actions = @('BackupPayload', 'RestorePayload', 'Install') }
        @{ Link = '.Norvane\state'; Actions = @('BackupPayload', 'RestorePayload', 'Install', 'Uninstall') }
        @{ Link = 'Norvane\Tools'; Actions = @('BackupPayload', 'RestorePayload') }
        @{ Link = 'cstrike\config.cfg'; Actions = @('Install', 'Uninstall') }
        @{ Link = 'Norvane_INSTALL.log'; Actions = @('BackupPayload', 'RestorePayload', 'Install', 'Uninstall', 'TestRunning') }
    )
    $script:Rows = @(foreach ($c in $script:LinkCases) {
            foreach ($a in $c.Actions) { @{ Link = $c.Link; Action = $a } }
        })
}

BeforeAll {
    . (Join-Path $PSScriptRoot 'ModuleTestHelpers.ps1')
    . $script:ModulePath -Action Check -GamePath 'unused'

    $script:Ascii = [Text.Encoding]::ASCII
    # The payload: every file Check requires, the module copy in
    # Norvane\Tools and a service script.
    $script:Payload = [ordered]@{
        'Norvane\Launcher\Norvane.Launcher.exe'      = $script:Ascii.GetBytes('MZ launcher')
        'Norvane\Tools\Norvane-Config.ps1'           = $script:Ascii.GetBytes("# module, new`r`n")
        'cstrike\Norvane_TAB.cfg'                    = $script:Ascii.GetBytes("bind TAB +norvane_tab`r`n")
        'cstrike\resource\cstrike_english.txt'       = $script:Ascii.GetBytes("payload texts`r`n")
        'cstrike\resource\gameui_english.txt'        = $script:Ascii.GetBytes("payload ui`r`n")
        'platform\servers\serverbrowser_english.txt' = $script:Ascii.GetBytes("payload browser`r`n")
        'valve\resource\valve_english.txt'           = $script:Ascii.GetBytes("payload valve`r`n")
        'INSTALL_NORVANE_TAB.bat'                    = $script:Ascii.GetBytes("@echo off`r`n")
    }
    # The player's game before the setup.
    $script:GameFiles = [ordered]@{
        'hl.exe'                               = $script:Ascii.GetBytes('MZ game')
        'Norvane\Tools\Norvane-Config.ps1'     = $script:Ascii.GetBytes("# module, old`r`n")
        'cstrike\resource\cstrike_english.txt' = $script:Ascii.GetBytes("game texts`r`n")
        'valve\resource\valve_english.txt'     = $script:Ascii.GetBytes("game valve`r`n")
        'cstrike\config.cfg'                   = $script:Ascii.GetBytes("bind `"TAB`" `"+showscores`"`r`nname `"hrac`"`r`n")
        'cstrike\userconfig.cfg'               = $script:Ascii.GetBytes("echo moje`r`n")
        'cstrike\autoexec.cfg'                 = $script:Ascii.GetBytes("hud_fastswitch 1`r`n")
    }
    $script:Manifest = New-Manifest $script:Payload

    function Write-GameFiles {
        param([string]$Root, [System.Collections.Specialized.OrderedDictionary]$Files)
        foreach ($k in $Files.Keys) { Write-Bytes (Get-FixturePath $Root $k) $Files[$k] }
    }

    # A game folder at the point where the setup runs Action: before the
    # backup (with an empty metadata folder, where a user may have planted
    # links), after backup and unpacking (Install), or fully installed.
    function New-GameAt {
        param([string]$Action, [string]$Root = '')
        if (-not $Root) { $Root = New-GameFolder 'links' }
        Write-GameFiles $Root $script:GameFiles
        Write-Ascii (Get-FixturePath $Root 'Norvane_INSTALL.log') "[service] started`r`n"
        Set-GamePaths $Root
        if ($Action -eq 'BackupPayload') {
            foreach ($d in '.Norvane\backup', '.Norvane\state') { [void][IO.Directory]::CreateDirectory((Get-FixturePath $Root $d)) }
            return $Root
        }
        Backup-Payload $script:Manifest
        Write-GameFiles $Root $script:Payload
        if ($Action -eq 'Install') { return $Root }
        Install-TabConfig
        # the game ran with the client and stored its binding
        Write-Ascii (Get-FixturePath $Root 'cstrike\config.cfg') "bind `"TAB`" `"+norvane_tab`"`r`nname `"hrac`"`r`n`r`n// BEGIN Norvane managed: load-userconfig`r`nexec userconfig.cfg`r`n// END Norvane managed: load-userconfig`r`n"
        return $Root
    }

    # Every folder and file under Root with the hash of each file's bytes:
    # shows anything written, changed, created or deleted there.
    function Get-FullTreeState {
        param([string]$Root)
        $map = @{}
        if (-not [IO.Directory]::Exists($Root)) { return $map }
        foreach ($d in [IO.Directory]::GetDirectories($Root, '*', [IO.SearchOption]::AllDirectories)) { $map[$d.Substring($Root.Length) + '/'] = 'folder' }
        foreach ($f in [IO.Directory]::GetFiles($Root, '*', [IO.SearchOption]::AllDirectories)) { $map[$f.Substring($Root.Length)] = Get-Sha256Hex ([IO.File]::ReadAllBytes($f)) }
        return $map
    }

    # Moves what the game holds at Rel out of the game folder and puts a
    # symbolic link to it in its place. Returns the outside folder.
    function Set-LinkOut {
        param([string]$Root, [string]$Rel)
        $outside = Join-Path $TestDrive ('outside-' + [Guid]::NewGuid().ToString('N').Substring(0, 8))
        [void][IO.Directory]::CreateDirectory($outside)
        $inside = Get-FixturePath $Root $Rel
        $moved = Join-Path $outside ([IO.Path]::GetFileName($inside))
        if ([IO.Directory]::Exists($inside)) { [IO.Directory]::Move($inside, $moved) }
        else { [IO.File]::Move($inside, $moved) }
        [void](New-Item -ItemType SymbolicLink -Path $inside -Target $moved)
        return $outside
    }

    function Get-ActionArguments {
        param([string]$Action, [string]$Root)
        $a = @('-Action', $Action, '-GamePath', $Root)
        if ($Action -like '*Payload') { $a += @('-ManifestPath', $script:Manifest) }
        return $a
    }
}

Describe 'A link below the game folder' {
    It '<Action> refuses a link at <Link> and changes nothing outside' -ForEach $script:Rows {
        $g = New-GameAt $Action
        $outside = Set-LinkOut $g $Link
        (Get-Item -LiteralPath (Get-FixturePath $g $Link) -Force).Attributes.HasFlag([IO.FileAttributes]::ReparsePoint) | Should -BeTrue
        $before = Get-FullTreeState $outside
        $tmp = Join-Path $TestDrive ('tmp-' + [Guid]::NewGuid().ToString('N'))
        [void][IO.Directory]::CreateDirectory($tmp)

        $r = Invoke-ModuleRun -Arguments (Get-ActionArguments $Action $g) -Env @{ TMPDIR = $tmp + '/' }

        $message = 'cesta opusta cielovy priecinok: "' + $Link + '"'
        $r.ExitCode | Should -Be 1
        $r.Output | Should -BeExactly @('[CHYBA] ' + $message)
        Compare-Snapshot $before (Get-FullTreeState $outside) | Should -BeNullOrEmpty
        # the error is logged, and never through the link
        $log = Join-Path $g 'Norvane_INSTALL.log'
        if ($Link -eq 'Norvane_INSTALL.log') { $log = Join-Path $tmp 'Norvane_INSTALL.log' }
        $lines = @(Get-LogLines $log)
        $lines | Where-Object { $_ -match ('  START: Action=' + $Action + ';') } | Should -Not -BeNullOrEmpty
        $lines | Where-Object { $_.EndsWith('  CHYBA [System.Management.Automation.RuntimeException]: ' + $message) } | Should -Not -BeNullOrEmpty
    }

    It '<Action> refuses a link at <Link> that points to nothing yet, creating nothing there' -ForEach @(
        @{ Link = '.Norvane'; Action = 'BackupPayload' }
        @{ Link = '.Norvane\backup'; Action = 'Install' }
        @{ Link = 'cstrike\userconfig.cfg'; Action = 'Install' }
    ) {
        $g = New-GameAt $Action
        $inside = Get-FixturePath $g $Link
        if ([IO.Directory]::Exists($inside)) { [IO.Directory]::Delete($inside, $true) }
        if ([IO.File]::Exists($inside)) { [IO.File]::Delete($inside) }
        $outside = Join-Path $TestDrive ('outside-' + [Guid]::NewGuid().ToString('N').Substring(0, 8))
        [void][IO.Directory]::CreateDirectory($outside)
        [void](New-Item -ItemType SymbolicLink -Path $inside -Target (Join-Path $outside 'target'))

        $r = Invoke-ModuleRun -Arguments (Get-ActionArguments $Action $g)

        $r.ExitCode | Should -Be 1
        $r.Output | Should -BeExactly @('[CHYBA] cesta opusta cielovy priecinok: "' + $Link + '"')
        @([IO.Directory]::GetFileSystemEntries($outside)).Count | Should -Be 0
    }

    It 'Find-PathLink names the first link on the way down, or nothing' {
        $g = New-GameAt 'BackupPayload'
        [void](Set-LinkOut $g 'cstrike\resource')
        Set-GamePaths $g

        Find-PathLink (Get-FixturePath $g 'cstrike\resource\deeper\x.txt') | Should -BeExactly 'cstrike\resource'
        Find-PathLink (Get-FixturePath $g 'cstrike\config.cfg') | Should -BeExactly ''
        Find-PathLink (Get-FixturePath $g 'cstrike\new\folder\x.txt') | Should -BeExactly ''
        Find-PathLink $g | Should -BeExactly ''
        $elsewhere = Join-Path $TestDrive 'elsewhere.txt'
        Find-PathLink $elsewhere | Should -BeExactly $elsewhere
        { Assert-NoPathLink $elsewhere } | Should -Throw -ExpectedMessage ('cesta opusta cielovy priecinok: "' + $elsewhere + '"')
    }
}

Describe 'A link above the game folder' {
    It 'lets every action work when <Case>' -ForEach @(
        @{ Case = 'the Steam library is a link'; Layout = 'library' }
        @{ Case = 'the game folder itself is a link'; Layout = 'game' }
    ) {
        $real = Join-Path $TestDrive ('library-' + [Guid]::NewGuid().ToString('N').Substring(0, 8))
        $realGame = Join-Path $real 'steamapps/common/Half-Life'
        [void][IO.Directory]::CreateDirectory($realGame)
        [void](New-GameAt 'BackupPayload' $realGame)
        [IO.Directory]::Delete((Join-Path $realGame '.Norvane'), $true)
        $before = Get-TreeSnapshot $realGame -ExceptLog
        $link = Join-Path $TestDrive ('link-' + [Guid]::NewGuid().ToString('N').Substring(0, 8))
        if ($Layout -eq 'library') {
            [void](New-Item -ItemType SymbolicLink -Path $link -Target $real)
            $given = Join-Path $link 'steamapps/common/Half-Life'
        } else {
            [void](New-Item -ItemType SymbolicLink -Path $link -Target $realGame)
            $given = $link
        }

        (Invoke-ModuleRun -Arguments (Get-ActionArguments 'BackupPayload' $given)).ExitCode | Should -Be 0
        Write-GameFiles $realGame $script:Payload
        (Invoke-ModuleRun -Arguments (Get-ActionArguments 'Install' $given)).ExitCode | Should -Be 0
        (Invoke-ModuleRun -Arguments (Get-ActionArguments 'Check' $given)).ExitCode | Should -Be 0
        [IO.File]::ReadAllText((Join-Path $realGame 'cstrike/userconfig.cfg')) | Should -Match 'exec Norvane_TAB\.cfg'
        (Invoke-ModuleRun -Arguments (Get-ActionArguments 'Uninstall' $given)).ExitCode | Should -Be 0
        (Invoke-ModuleRun -Arguments (Get-ActionArguments 'RestorePayload' $given)).ExitCode | Should -Be 0

        $after = Get-TreeSnapshot $realGame -ExceptLog
        foreach ($k in @($after.Keys)) { if ($k.StartsWith('.Norvane/')) { $after.Remove($k) } }
        Compare-Snapshot $before $after | Should -BeNullOrEmpty
        @(Get-LogLines (Join-Path $realGame 'Norvane_INSTALL.log')) | Where-Object { $_ -match ('START: Action=Install; GamePath=' + [regex]::Escape($given) + ';') } | Should -Not -BeNullOrEmpty
    }

    It 'Resolve-RealFolder follows links on the way, relative ones too, and keeps a missing rest as given' {
        $real = Join-Path (Resolve-RealFolder $TestDrive) ('real-' + [Guid]::NewGuid().ToString('N').Substring(0, 8))
        [void][IO.Directory]::CreateDirectory((Join-Path $real 'a/b'))
        $link = Join-Path ([IO.Path]::GetDirectoryName($real)) ('rel-' + [Guid]::NewGuid().ToString('N').Substring(0, 8))
        [void](New-Item -ItemType SymbolicLink -Path $link -Target ([IO.Path]::GetFileName($real)))
        $sep = [string][IO.Path]::DirectorySeparatorChar

        Resolve-RealFolder ($link + $sep + 'a' + $sep + 'b') | Should -BeExactly ($real + $sep + 'a' + $sep + 'b')
        Resolve-RealFolder ($link + $sep + 'missing' + $sep + 'x') | Should -BeExactly ($real + $sep + 'missing' + $sep + 'x')
        Resolve-RealFolder $real | Should -BeExactly $real
    }
}
