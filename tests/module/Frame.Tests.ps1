# The module's frame: canonical game path, fallback log, install log lines,
# console line, exit codes and the game-running guard.

BeforeAll {
    . (Join-Path $PSScriptRoot 'ModuleTestHelpers.ps1')
    . $script:ModulePath -Action Check -GamePath 'unused'
    $script:Bom = [byte[]](0xEF, 0xBB, 0xBF)
    $script:TimePattern = '^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  '
}

Describe 'Get-CanonicalGamePath' {
    BeforeAll {
        $script:g = New-GameFolder 'canon'
        $script:sep = [string][IO.Path]::DirectorySeparatorChar
    }

    It 'turns <Name> into the bare full path' -ForEach @(
        @{ Name = 'the bare path'; Make = { param($p) $p } }
        @{ Name = 'a trailing backslash'; Make = { param($p) $p + '\' } }
        @{ Name = 'several trailing backslashes'; Make = { param($p) $p + '\\\' } }
        @{ Name = 'a trailing platform separator'; Make = { param($p) $p + [IO.Path]::DirectorySeparatorChar } }
        @{ Name = 'double quotes around it'; Make = { param($p) '"' + $p + '"' } }
        @{ Name = 'quotes and a trailing backslash'; Make = { param($p) '"' + $p + '\"' } }
        @{ Name = 'a stray closing quote after a backslash'; Make = { param($p) $p + '\"' } }
        @{ Name = 'blanks and tabs around quotes'; Make = { param($p) " `t`"" + $p + "`" " } }
    ) {
        Get-CanonicalGamePath (& $Make $script:g) | Should -BeExactly $script:g
    }

    It 'resolves a relative path against the process working folder' {
        $old = [Environment]::CurrentDirectory
        try {
            [Environment]::CurrentDirectory = [IO.Path]::GetDirectoryName($script:g)
            Get-CanonicalGamePath ([IO.Path]::GetFileName($script:g) + '\') | Should -BeExactly $script:g
        } finally {
            [Environment]::CurrentDirectory = $old
        }
    }

    It 'keeps the root' -Skip:($IsWindows) {
        Get-CanonicalGamePath '/' | Should -BeExactly '/'
    }

    It 'refuses <Value>' -ForEach @(
        @{ Value = '' }, @{ Value = '   ' }, @{ Value = '""' }, @{ Value = ' "  " ' }
    ) {
        { Get-CanonicalGamePath $Value } | Should -Throw
    }
}

Describe 'Unusable game path' {
    It 'logs one fallback line in the temporary folder for [<Value>] (silent: <Silent>)' -ForEach @(
        @{ Value = ''; Silent = $false }
        @{ Value = '   '; Silent = $false }
        @{ Value = '""'; Silent = $true }
        @{ Value = ' "" '; Silent = $false }
        @{ Value = '"  "'; Silent = $true }
    ) {
        $tmp = Join-Path $TestDrive ('tmp-' + [Guid]::NewGuid().ToString('N'))
        $cwd = Join-Path $TestDrive ('cwd-' + [Guid]::NewGuid().ToString('N'))
        [void][IO.Directory]::CreateDirectory($tmp)
        [void][IO.Directory]::CreateDirectory($cwd)
        $runArgs = @('-Action', 'Install', '-GamePath', $Value)
        if ($Silent) { $runArgs += '-Silent' }

        $r = Invoke-ModuleRun -Arguments $runArgs -Env @{ TMPDIR = $tmp + '/' } -WorkingDirectory $cwd

        $r.ExitCode | Should -Be 1
        $bytes = [IO.File]::ReadAllBytes((Join-Path $tmp 'Norvane_INSTALL.log'))
        $bytes[0..2] | Should -Be $script:Bom
        $lines = @(Get-LogLines (Join-Path $tmp 'Norvane_INSTALL.log'))
        $lines.Count | Should -Be 1
        $lines[0] | Should -Match ($script:TimePattern + 'CHYBA: neplatna cesta hry "' + [regex]::Escape($Value) + '": \S')
        if ($Silent) { $r.Output | Should -BeNullOrEmpty }
        else { $r.Output | Should -BeExactly @('[CHYBA] ' + $lines[0]) }
        @([IO.Directory]::GetFileSystemEntries($cwd)).Count | Should -Be 0
    }
}

Describe 'Install log' {
    It 'writes START, the OK line and END for a successful action, prints nothing' {
        $g = New-GameFolder
        $manifest = New-Manifest ([ordered]@{ 'cstrike\a.txt' = [byte[]](1, 2) })

        $r = Invoke-ModuleRun -Arguments @('-Action', 'backuppayload', '-GamePath', ($g + '\'), '-ManifestPath', $manifest)

        $r.ExitCode | Should -Be 0
        $r.Output | Should -BeNullOrEmpty
        $log = Join-Path $g 'Norvane_INSTALL.log'
        $bytes = [IO.File]::ReadAllBytes($log)
        $bytes[0..2] | Should -Be $script:Bom
        $text = [Text.Encoding]::UTF8.GetString($bytes, 3, $bytes.Length - 3)
        $text | Should -Match "\r\n$"
        ($text -replace "`r`n", '') | Should -Not -Match "[\r\n]"
        $lines = @(Get-LogLines $log)
        $lines.Count | Should -Be 3
        $lines | ForEach-Object { $_ | Should -Match $script:TimePattern }
        $lines[0].Substring(21) | Should -BeExactly ('START: Action=backuppayload; GamePath={0}; PowerShell={1}; 64-bit={2}' -f $g, $PSVersionTable.PSVersion, [Environment]::Is64BitProcess)
        $lines[1].Substring(21) | Should -BeExactly 'OK: povodne subory boli bezpecne zalohovane.'
        $lines[2].Substring(21) | Should -BeExactly 'END: Action=backuppayload; ExitCode=0'
    }

    It 'adds no byte-order mark to a log that a service script started' {
        $g = New-GameFolder
        $log = Join-Path $g 'Norvane_INSTALL.log'
        Write-Ascii $log "[service] started`r`n"

        $r = Invoke-ModuleRun -Arguments @('-Action', 'Restore', '-GamePath', $g)

        $r.ExitCode | Should -Be 0
        $bytes = [IO.File]::ReadAllBytes($log)
        [Text.Encoding]::ASCII.GetString($bytes, 0, 18) | Should -BeExactly "[service] started`r"
        ([BitConverter]::ToString($bytes)) | Should -Not -Match 'EF-BB-BF'
        @(Get-LogLines $log)[-1] | Should -Match 'END: Action=Restore; ExitCode=0$'
    }

    It 'logs CHYBA and MIESTO and prints one console line for a failed action' {
        $g = New-GameFolder

        $r = Invoke-ModuleRun -Arguments @('-Action', 'Install', '-GamePath', $g)

        $r.ExitCode | Should -Be 1
        $r.Output | Should -BeExactly @('[CHYBA] Priecinok cstrike nebol najdeny.')
        $lines = @(Get-LogLines (Join-Path $g 'Norvane_INSTALL.log'))
        $lines.Count | Should -Be 3
        $lines[0] | Should -Match 'START: Action=Install; '
        $lines[1].Substring(21) | Should -BeExactly 'CHYBA [System.Management.Automation.RuntimeException]: Priecinok cstrike nebol najdeny.'
        $lines[2].Substring(21) | Should -Match '^MIESTO: At .*Norvane-Config\.ps1:\d+ char:\d+ \| \+ .*throw .* \| \+ +~+$'
    }

    It 'prints nothing with -Silent and still exits 1' {
        $g = New-GameFolder
        $r = Invoke-ModuleRun -Arguments @('-Action', 'Install', '-GamePath', $g, '-Silent')
        $r.ExitCode | Should -Be 1
        $r.Output | Should -BeNullOrEmpty
        @(Get-LogLines (Join-Path $g 'Norvane_INSTALL.log'))[1] | Should -Match 'CHYBA \[.*\]: Priecinok cstrike nebol najdeny\.$'
    }

    It 'changes neither result nor exit code when the log cannot be written (<Case>)' -ForEach @(
        @{ Case = 'read-only file' }
        @{ Case = 'folder in its place' }
    ) {
        $g = New-InstalledGame
        $log = Join-Path $g 'Norvane_INSTALL.log'
        if ($Case -eq 'read-only file') {
            Write-Ascii $log "old`r`n"
            [IO.File]::SetAttributes($log, [IO.FileAttributes]::ReadOnly)
        } else {
            [void][IO.Directory]::CreateDirectory($log)
        }
        Remove-Item -LiteralPath (Get-FixturePath $g 'cstrike\userconfig.cfg')

        $r = Invoke-ModuleRun -Arguments @('-Action', 'Install', '-GamePath', $g)

        $r.ExitCode | Should -Be 0
        $r.Output | Should -BeNullOrEmpty
        [IO.File]::ReadAllText((Get-FixturePath $g 'cstrike\userconfig.cfg')) | Should -Match 'exec Norvane_TAB\.cfg'
    }

    It 'refuses a bad command line in the host, logging nothing (<Case>)' -ForEach @(
        @{ Case = 'unknown action'; Extra = @('-Action', 'Repair') }
        @{ Case = 'no action'; Extra = @() }
    ) {
        $g = New-GameFolder
        $r = Invoke-ModuleRun -Arguments ($Extra + @('-GamePath', $g))
        $r.ExitCode | Should -Not -Be 0
        Test-Path (Join-Path $g 'Norvane_INSTALL.log') | Should -BeFalse
    }
}

Describe 'Running game' {
    BeforeAll {
        $script:installed = New-InstalledGame
        $script:manifest = New-Manifest ([ordered]@{ 'cstrike\x.txt' = [byte[]](7) })
    }

    Context 'no process named hl runs' {
        It 'TestRunning exits 0 and writes no END line' {
            @(Get-Process -Name hl -ErrorAction SilentlyContinue).Count | Should -Be 0 -Because 'the test needs a machine without a game'
            $g = New-GameFolder
            $r = Invoke-ModuleRun -Arguments @('-Action', 'TestRunning', '-GamePath', $g, '-Silent')
            $r.ExitCode | Should -Be 0
            $lines = @(Get-LogLines (Join-Path $g 'Norvane_INSTALL.log'))
            $lines.Count | Should -Be 1
            $lines[0] | Should -Match 'START: Action=TestRunning; '
        }
    }

    Context 'a process named hl runs' {
        BeforeAll { $script:game = Start-FakeGame }
        AfterAll { Stop-FakeGame $script:game }

        It 'Test-GameRunning sees it' {
            Test-GameRunning | Should -BeTrue
        }

        It 'TestRunning exits 10 and writes no END line' {
            $g = New-GameFolder
            $r = Invoke-ModuleRun -Arguments @('-Action', 'TestRunning', '-GamePath', $g, '-Silent')
            $r.ExitCode | Should -Be 10
            $lines = @(Get-LogLines (Join-Path $g 'Norvane_INSTALL.log'))
            $lines.Count | Should -Be 1
            $lines[0] | Should -Match 'START: Action=TestRunning; '
        }

        It '<Action> refuses before touching a file' -ForEach @(
            @{ Action = 'Install' }, @{ Action = 'Restore' }, @{ Action = 'Uninstall' }
        ) {
            $g = $script:installed
            $log = Join-Path $g 'Norvane_INSTALL.log'
            $before = Get-TreeSnapshot $g -ExceptLog
            $logLinesBefore = @(Get-LogLines $log).Count

            $r = Invoke-ModuleRun -Arguments @('-Action', $Action, '-GamePath', $g)

            $r.ExitCode | Should -Be 1
            $r.Output | Should -BeExactly @('[CHYBA] Counter-Strike 1.6 je spusteny. Najprv hru uplne vypnite.')
            Compare-Snapshot $before (Get-TreeSnapshot $g -ExceptLog) | Should -BeNullOrEmpty
            $new = @(Get-LogLines $log) | Select-Object -Skip $logLinesBefore
            $new.Count | Should -Be 3
            $new[0] | Should -Match ('START: Action=' + $Action + ';')
            $new[1] | Should -Match 'CHYBA \[System.Management.Automation.RuntimeException\]: Counter-Strike 1\.6 je spusteny\. Najprv hru uplne vypnite\.$'
            $new[2] | Should -Match 'MIESTO: At '
        }

        It '<Action> runs regardless' -ForEach @(
            @{ Action = 'BackupPayload' }, @{ Action = 'RestorePayload' }, @{ Action = 'Check' }
        ) {
            $r = Invoke-ModuleRun -Arguments @('-Action', $Action, '-GamePath', $script:installed, '-ManifestPath', $script:manifest)
            $r.Output | Should -BeNullOrEmpty
            $r.ExitCode | Should -Be 0
            @(Get-LogLines (Join-Path $script:installed 'Norvane_INSTALL.log'))[-1] | Should -Match ('END: Action=' + $Action + '; ExitCode=0$')
        }
    }
}
