# The detection script: path normalisation, Steam roots and libraries, the
# candidate test, and whole runs through pwsh -File with their exit codes.
BeforeAll {
    $script:ScriptPath = (Resolve-Path (Join-Path $PSScriptRoot '../../cs16/Detect-CS16.ps1')).Path
    . $script:ScriptPath -OutputFile 'unused'

    $script:Sep = [string][IO.Path]::DirectorySeparatorChar
    # The separator this platform does not use; the script must turn it into $Sep.
    $script:OtherSep = if ($script:Sep -eq '\') { '/' } else { '\' }

    # A fresh, empty folder under TestDrive, as a full path.
    function New-Fixture {
        $path = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
        [void](New-Item -ItemType Directory -Path $path)
        $path
    }
    function Join-Native {
        param([string[]]$Parts)
        $Parts -join $script:Sep
    }
    # A Steam library with steamapps\common\Half-Life in the given shape.
    function New-HalfLife {
        param([string]$Library, [ValidateSet('Complete', 'NoCstrike', 'CstrikeFile', 'HlExeFolder')][string]$Shape = 'Complete')
        $hl = Join-Native $Library, 'steamapps', 'common', 'Half-Life'
        [void](New-Item -ItemType Directory -Path $hl -Force)
        if ($Shape -eq 'HlExeFolder') { [void](New-Item -ItemType Directory -Path (Join-Native $hl, 'hl.exe')) }
        else { [void](New-Item -ItemType File -Path (Join-Native $hl, 'hl.exe')) }
        switch ($Shape) {
            'NoCstrike' { }
            'CstrikeFile' { [void](New-Item -ItemType File -Path (Join-Native $hl, 'cstrike')) }
            default { [void](New-Item -ItemType Directory -Path (Join-Native $hl, 'cstrike')) }
        }
        $hl
    }
    # steamapps\libraryfolders.vdf under a Steam root, written as UTF-8 without BOM.
    function Set-Vdf {
        param([string]$SteamRoot, [string]$Text)
        $dir = Join-Native $SteamRoot, 'steamapps'
        [void](New-Item -ItemType Directory -Path $dir -Force)
        [IO.File]::WriteAllText((Join-Native $dir, 'libraryfolders.vdf'), $Text, (New-Object Text.UTF8Encoding($false)))
    }
    # A path as Steam writes it into libraryfolders.vdf: every separator doubled backslashes.
    function ConvertTo-VdfPath {
        param([string]$Path)
        $Path.Replace($script:Sep, '\\')
    }
    function New-Vdf {
        param([string[]]$Libraries)
        $body = "`"libraryfolders`"`n{`n"
        for ($i = 0; $i -lt $Libraries.Count; $i++) {
            $body += "`t`"$i`"`n`t{`n`t`t`"path`"`t`t`"$(ConvertTo-VdfPath $Libraries[$i])`"`n`t`t`"label`"`t`t`"`"`n`t}`n"
        }
        $body + "}`n"
    }

    $script:SavedEnv = @{}
    foreach ($name in 'ProgramFiles', 'ProgramFiles(x86)', 'NORVANE_DT_ROOT') {
        $script:SavedEnv[$name] = [Environment]::GetEnvironmentVariable($name)
    }
    # Program-files folders without Steam, so nothing on this machine takes part.
    function Reset-ProgramFiles {
        [Environment]::SetEnvironmentVariable('ProgramFiles', (New-Fixture))
        [Environment]::SetEnvironmentVariable('ProgramFiles(x86)', (New-Fixture))
    }
}

AfterAll {
    foreach ($name in $script:SavedEnv.Keys) { [Environment]::SetEnvironmentVariable($name, $script:SavedEnv[$name]) }
}

Describe 'Add-UniquePath' {
    BeforeAll {
        $script:Base = New-Fixture
        [Environment]::SetEnvironmentVariable('NORVANE_DT_ROOT', $script:Base)
        $script:SavedCwd = [Environment]::CurrentDirectory
        [Environment]::CurrentDirectory = $script:Base
    }
    AfterAll { [Environment]::CurrentDirectory = $script:SavedCwd }

    It 'turns <Inputs> into <Expected>' -ForEach @(
        @{ Inputs = @($null, '', '   ', "`t"); Expected = @() }
        @{ Inputs = @('  "{B}{S}Steam"  '); Expected = @('{B}{S}Steam') }
        @{ Inputs = @('{B}{S}Steam{S}{S}{S}'); Expected = @('{B}{S}Steam') }
        @{ Inputs = @('{B}{O}Steam{O}steamapps'); Expected = @('{B}{S}Steam{S}steamapps') }
        @{ Inputs = @('%NORVANE_DT_ROOT%{O}Steam'); Expected = @('{B}{S}Steam') }
        @{ Inputs = @('Steam{O}Lib'); Expected = @('{B}{S}Steam{S}Lib') }
        @{ Inputs = @('{B}{S}Steam', '{BU}{O}STEAM{O}', '{B}{S}steam'); Expected = @('{B}{S}Steam') }
        @{ Inputs = @('{B}{S}B', '{B}{S}A', '{B}{S}b'); Expected = @('{B}{S}B', '{B}{S}A') }
    ) {
        $expand = { param($t) if ($null -eq $t) { return $null }; $t.Replace('{BU}', $script:Base.ToUpperInvariant()).Replace('{B}', $script:Base).Replace('{S}', $script:Sep).Replace('{O}', $script:OtherSep) }
        $list = New-Object System.Collections.ArrayList
        foreach ($in in $Inputs) { Add-UniquePath $list (& $expand $in) }
        $want = @($Expected | ForEach-Object { & $expand $_ })
        @($list) | Should -Be $want
        $list.Count | Should -Be $want.Count
    }
}

Describe 'Add-UniquePath on Windows' -Skip:([IO.Path]::DirectorySeparatorChar -ne [char]'\') {
    It 'keeps a drive root the same when it is added again without its backslash' {
        $drive = [Environment]::CurrentDirectory.Substring(0, 2)
        $list = New-Object System.Collections.ArrayList
        Add-UniquePath $list "$drive\"
        Add-UniquePath $list $drive
        @($list) | Should -Be @($drive)
    }
}

Describe 'Add-SteamRegistryPaths' {
    BeforeAll {
        $script:Base = New-Fixture
        $script:Reg = @{}
        Mock Get-SteamRegistryValue {
            $v = $script:Reg["$Hive|$View|$SubKey|$Name"]
            if ($v -is [scriptblock]) { & $v } else { $v }
        }
        function Get-RegistryRoots {
            param([hashtable]$Values)
            $script:Reg = $Values
            $list = New-Object System.Collections.ArrayList
            Add-SteamRegistryPaths $list
            , @($list)
        }
    }

    It 'reads SteamPath, the SteamExe folder, then InstallPath 64-bit and 32-bit' {
        $roots = Get-RegistryRoots @{
            'CurrentUser|Default|Software\Valve\Steam|SteamPath'       = "$Base/hkcu"
            'CurrentUser|Default|Software\Valve\Steam|SteamExe'        = "$Base/exe/steam.exe"
            'LocalMachine|Registry64|SOFTWARE\Valve\Steam|InstallPath' = "$Base/hklm64"
            'LocalMachine|Registry32|SOFTWARE\Valve\Steam|InstallPath' = "$Base/hklm32"
        }
        $roots | Should -Be @((Join-Native $Base, 'hkcu'), (Join-Native $Base, 'exe'), (Join-Native $Base, 'hklm64'), (Join-Native $Base, 'hklm32'))
    }

    It 'gives one root for SteamPath in lower case with forward slashes and InstallPath in another case' {
        $roots = Get-RegistryRoots @{
            'CurrentUser|Default|Software\Valve\Steam|SteamPath'       = ("$Base/Steam".ToLowerInvariant()).Replace('\', '/')
            'CurrentUser|Default|Software\Valve\Steam|SteamExe'        = ("$Base/Steam/steam.exe".ToLowerInvariant()).Replace('\', '/')
            'LocalMachine|Registry64|SOFTWARE\Valve\Steam|InstallPath' = (Join-Native $Base.ToUpperInvariant(), 'STEAM')
        }
        $roots.Count | Should -Be 1
    }

    It 'skips a blank SteamExe and missing values' {
        $roots = Get-RegistryRoots @{
            'CurrentUser|Default|Software\Valve\Steam|SteamExe'        = '   '
            'LocalMachine|Registry32|SOFTWARE\Valve\Steam|InstallPath' = "$Base/x86"
        }
        $roots | Should -Be @((Join-Native $Base, 'x86'))
    }

    It 'lets a failing read end only its own step' {
        $roots = Get-RegistryRoots @{
            'CurrentUser|Default|Software\Valve\Steam|SteamPath'       = "$Base/first"
            'CurrentUser|Default|Software\Valve\Steam|SteamExe'        = { throw 'access denied' }
            'LocalMachine|Registry64|SOFTWARE\Valve\Steam|InstallPath' = { throw 'access denied' }
            'LocalMachine|Registry32|SOFTWARE\Valve\Steam|InstallPath' = "$Base/x86"
        }
        $roots | Should -Be @((Join-Native $Base, 'first'), (Join-Native $Base, 'x86'))
    }
}

Describe 'Add-SteamRegistryPaths without a registry' -Skip:($IsWindows -or $PSVersionTable.PSVersion.Major -lt 6) {
    It 'finds nothing and does not fail' {
        $list = New-Object System.Collections.ArrayList
        { Add-SteamRegistryPaths $list } | Should -Not -Throw
        $list.Count | Should -Be 0
    }
}

Describe 'Add-LibrariesFromVdf' {
    It 'adds the root, then the vdf paths in file order with doubled backslashes made single' {
        $root = New-Fixture
        $libs = @((Join-Native $root, 'Lib B'), (Join-Native $root, 'Lib A'), (Join-Native $root, 'deep', 'Lib C'))
        Set-Vdf $root ((New-Vdf $libs).Replace('"path"', '"PATH"'))
        $list = New-Object System.Collections.ArrayList
        Add-LibrariesFromVdf $list $root
        @($list) | Should -Be (@($root) + $libs)
    }

    It 'keeps what a damaged file gave before the damage: <Name>' -ForEach @(
        @{ Name = 'cut off inside a path'; Vdf = "`"libraryfolders`"`n{`n`"0`" { `"path`" `"{L1}`" }`n`"1`" { `"path`" `"{L2}"; Want = @('Lib1') }
        @{ Name = 'binary garbage'; Vdf = "{NUL}{BAD}{{{ `"path`" `"{L1}`" {NUL}{NUL}`" `"path`" `""; Want = @('Lib1') }
        @{ Name = 'no path keys'; Vdf = '}}}{{{"paths" "x"'; Want = @() }
        @{ Name = 'empty'; Vdf = ''; Want = @() }
    ) {
        $root = New-Fixture
        $text = $Vdf.Replace('{L1}', (ConvertTo-VdfPath (Join-Native $root, 'Lib1'))).Replace('{L2}', (ConvertTo-VdfPath (Join-Native $root, 'Lib2')))
        Set-Vdf $root $text.Replace('{NUL}', [string][char]0).Replace('{BAD}', [string][char]0xFFFD)
        $list = New-Object System.Collections.ArrayList
        { Add-LibrariesFromVdf $list $root } | Should -Not -Throw
        @($list) | Should -Be (@($root) + @($Want | ForEach-Object { Join-Native $root, $_ }))
    }

    It 'ignores a folder named libraryfolders.vdf' {
        $root = New-Fixture
        [void](New-Item -ItemType Directory -Path (Join-Native $root, 'steamapps', 'libraryfolders.vdf') -Force)
        $list = New-Object System.Collections.ArrayList
        Add-LibrariesFromVdf $list $root
        @($list) | Should -Be @($root)
    }
}

Describe 'Find-CS16Folder' {
    BeforeAll {
        $script:Reg = @{}
        Mock Get-SteamRegistryValue { $script:Reg["$Hive|$View|$SubKey|$Name"] }
    }
    BeforeEach {
        $script:Reg = @{}
        Reset-ProgramFiles
    }

    It 'prefers the Steam root''s own library to the libraries of its vdf' {
        $root = New-Fixture
        $lib = Join-Native $root, 'Library'
        $own = New-HalfLife $root
        [void](New-HalfLife $lib)
        Set-Vdf $root (New-Vdf @($lib))
        Find-CS16Folder -AdditionalSteamRoot $root | Should -Be $own
    }

    It 'takes the vdf libraries in file order and skips a Half-Life <Shape>' -ForEach @(
        @{ Shape = 'NoCstrike' }, @{ Shape = 'CstrikeFile' }, @{ Shape = 'HlExeFolder' }
    ) {
        $root = New-Fixture
        $libs = @((Join-Native $root, 'L1'), (Join-Native $root, 'L2'), (Join-Native $root, 'L3'))
        [void](New-HalfLife $root -Shape $Shape)
        [void](New-HalfLife $libs[0] -Shape $Shape)
        $want = New-HalfLife $libs[1]
        [void](New-HalfLife $libs[2])
        Set-Vdf $root (New-Vdf $libs)
        Find-CS16Folder -AdditionalSteamRoot $root | Should -Be $want
    }

    It 'searches registry roots, then AdditionalSteamRoot, then ProgramFiles(x86), then ProgramFiles: <Winner> wins' -ForEach @(
        @{ Winner = 'registry'; Present = @('registry', 'additional', 'x86', 'pf') }
        @{ Winner = 'additional'; Present = @('additional', 'x86', 'pf') }
        @{ Winner = 'x86'; Present = @('x86', 'pf') }
        @{ Winner = 'pf'; Present = @('pf') }
    ) {
        $base = New-Fixture
        $roots = @{
            registry   = Join-Native $base, 'reg'
            additional = Join-Native $base, 'add'
            x86        = Join-Native $base, 'pf86', 'Steam'
            pf         = Join-Native $base, 'pf', 'Steam'
        }
        [Environment]::SetEnvironmentVariable('ProgramFiles(x86)', (Join-Native $base, 'pf86'))
        [Environment]::SetEnvironmentVariable('ProgramFiles', (Join-Native $base, 'pf'))
        $script:Reg = @{ 'LocalMachine|Registry32|SOFTWARE\Valve\Steam|InstallPath' = $roots.registry }
        $found = @{}
        foreach ($k in $Present) { $found[$k] = New-HalfLife $roots[$k] }
        Find-CS16Folder -AdditionalSteamRoot $roots.additional | Should -Be $found[$Winner]
    }

    It 'answers $null when no candidate passes' {
        $root = New-Fixture
        [void](New-HalfLife $root -Shape NoCstrike)
        Find-CS16Folder -AdditionalSteamRoot $root | Should -BeNullOrEmpty
    }
}

Describe 'Whole run' {
    BeforeAll {
        # The pwsh running these tests; under a dotnet global tool the process itself is dotnet.
        $script:Pwsh = @((Join-Path $PSHOME 'pwsh.exe'), (Join-Path $PSHOME 'pwsh')) | Where-Object { Test-Path -LiteralPath $_ -PathType Leaf } | Select-Object -First 1
        if (-not $script:Pwsh) { $script:Pwsh = (Get-Command pwsh -CommandType Application | Select-Object -First 1).Source }
        function Invoke-Detection {
            param([string[]]$Arguments)
            $out = & $script:Pwsh -NoProfile -NonInteractive -File $script:ScriptPath @Arguments 2>&1
            [pscustomobject]@{ ExitCode = $LASTEXITCODE; Output = ($out | Out-String) }
        }
    }
    BeforeEach { Reset-ProgramFiles }

    It 'writes the path without BOM and line end, creating the output folder, and exits 0' {
        $root = New-Fixture
        $hl = New-HalfLife $root
        [Environment]::SetEnvironmentVariable('NORVANE_DT_ROOT', $root)
        $outFile = Join-Native (New-Fixture), 'new', 'cs16-path.txt'
        $r = Invoke-Detection @('-OutputFile', $outFile, '-AdditionalSteamRoot', " `"%NORVANE_DT_ROOT%$($script:OtherSep)`" ")
        $r.ExitCode | Should -Be 0 -Because $r.Output
        [IO.File]::ReadAllBytes($outFile) | Should -Be ([Text.Encoding]::UTF8.GetBytes($hl))
    }

    It 'exits 2 and writes nothing when no game is found' {
        $root = New-Fixture
        [void](New-HalfLife $root -Shape CstrikeFile)
        $outDir = Join-Native (New-Fixture), 'out'
        $r = Invoke-Detection @('-OutputFile', (Join-Native $outDir, 'cs16-path.txt'), '-AdditionalSteamRoot', $root)
        $r.ExitCode | Should -Be 2 -Because $r.Output
        Test-Path -LiteralPath $outDir | Should -BeFalse
    }

    It 'exits with another code and PowerShell''s error text when the answer cannot be written' {
        $root = New-Fixture
        [void](New-HalfLife $root)
        $blocker = Join-Native (New-Fixture), 'blocker'
        [IO.File]::WriteAllText($blocker, 'x')
        $r = Invoke-Detection @('-OutputFile', (Join-Native $blocker, 'cs16-path.txt'), '-AdditionalSteamRoot', $root)
        $r.ExitCode | Should -Not -BeIn @(0, 2)
        $r.Output | Should -Match 'blocker'
    }
}
