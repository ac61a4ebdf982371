# Payload backup and restore: the record taken once before the payload is
# unpacked, and the way back to the game folder as it was.

BeforeAll {
    . (Join-Path $PSScriptRoot 'ModuleTestHelpers.ps1')
    . $script:ModulePath -Action Check -GamePath 'unused'

    $script:Enc = [Text.Encoding]::ASCII
    # The payload: a replaced file, an identical one, two added ones, and
    # a path where the game holds a folder.
    function New-PayloadTable {
        $t = [ordered]@{}
        $t['INSTALL_NORVANE_TAB.bat'] = $script:Enc.GetBytes("@echo off`r`n")
        $t['Norvane\Launcher\Norvane.Launcher.exe'] = [byte[]](0x4D, 0x5A, 0, 1, 2)
        $t['cstrike\resource\cstrike_english.txt'] = $script:Enc.GetBytes("payload version`r`n")
        $t['cstrike\same.txt'] = $script:Enc.GetBytes("same`r`n")
        return $t
    }

    # Game folder before the setup, with the manifest of the payload (the
    # identical file's digest in upper case).
    function New-PayloadFixture {
        $g = New-GameFolder 'payload'
        $orig = [byte[]](0xFF, 0x00, 0x41, 0x0D, 0x0A)
        Write-Bytes (Get-FixturePath $g 'cstrike\resource\cstrike_english.txt') $orig
        Write-Bytes (Get-FixturePath $g 'cstrike\same.txt') ($script:Enc.GetBytes("same`r`n"))
        [void][IO.Directory]::CreateDirectory((Get-FixturePath $g 'cstrike\dir'))
        $payload = New-PayloadTable
        $lines = foreach ($k in $payload.Keys) {
            $h = Get-Sha256Hex $payload[$k]
            if ($k -eq 'cstrike\same.txt') { $h = $h.ToUpperInvariant() }
            $h + '  ' + $k.Replace('\', '/')
        }
        $lines += ('0' * 64) + '  cstrike/dir'
        $manifest = Join-Path $TestDrive ('m-' + [IO.Path]::GetFileName($g) + '.sha256')
        Write-Ascii $manifest (($lines -join "`r`n") + "`r`n")
        Set-GamePaths $g
        return [pscustomobject]@{ Root = $g; Manifest = $manifest; Original = $orig; Payload = $payload }
    }

    function Install-FakePayload {
        param($Fixture)
        foreach ($k in $Fixture.Payload.Keys) { Write-Bytes (Get-FixturePath $Fixture.Root $k) $Fixture.Payload[$k] }
    }

    function Get-Meta { param($Fixture, [string]$Rel) Get-FixturePath $Fixture.Root ('.Norvane\' + $Rel) }
}

Describe 'Backup-Payload' {
    It 'records a copy, a missing marker or a preexisting marker for each entry' {
        $f = New-PayloadFixture

        Backup-Payload $f.Manifest

        [IO.File]::ReadAllBytes((Get-Meta $f 'backup\cstrike\resource\cstrike_english.txt')) | Should -Be $f.Original
        $expected = [ordered]@{
            'state\missing\INSTALL_NORVANE_TAB.bat.flag'               = 0
            'state\missing\Norvane\Launcher\Norvane.Launcher.exe.flag' = 0
            'state\preexisting\cstrike\same.txt.flag'                  = 0
            'state\missing\cstrike\dir.flag'                           = 0
        }
        foreach ($k in $expected.Keys) { (Get-Item -LiteralPath (Get-Meta $f $k)).Length | Should -Be 0 -Because $k }
        $all = @(Get-ChildItem -LiteralPath (Get-Meta $f '') -Recurse -File -Force | ForEach-Object { $_.FullName.Substring($f.Root.Length + 10) })
        $all.Count | Should -Be 5 -Because 'one record per entry, nothing else'
    }

    It 'hashes each present file once and never a missing one' {
        $f = New-PayloadFixture
        Mock Get-FileSha256 { Get-Sha256Hex ([IO.File]::ReadAllBytes($Path)) }

        Backup-Payload $f.Manifest

        Should -Invoke Get-FileSha256 -Exactly -Times 2
        Should -Invoke Get-FileSha256 -Exactly -Times 1 -ParameterFilter { $Path.EndsWith('cstrike_english.txt') }
        Should -Invoke Get-FileSha256 -Exactly -Times 1 -ParameterFilter { $Path.EndsWith('same.txt') }
    }

    It 'records nothing new and hashes nothing after the payload was unpacked' {
        $f = New-PayloadFixture
        Backup-Payload $f.Manifest
        Install-FakePayload $f
        $before = Get-TreeSnapshot (Get-Meta $f '')
        Mock Get-FileSha256 { Get-Sha256Hex ([IO.File]::ReadAllBytes($Path)) }

        Backup-Payload $f.Manifest

        Should -Invoke Get-FileSha256 -Exactly -Times 0
        Compare-Snapshot $before (Get-TreeSnapshot (Get-Meta $f '')) | Should -BeNullOrEmpty
        [IO.File]::ReadAllBytes((Get-Meta $f 'backup\cstrike\resource\cstrike_english.txt')) | Should -Be $f.Original
    }

    It 'records every entry as missing in a game folder that does not exist' {
        $f = New-PayloadFixture
        $g = Join-Path $TestDrive ('absent-' + [Guid]::NewGuid().ToString('N')) | Join-Path -ChildPath 'Half-Life'
        Set-GamePaths $g

        Backup-Payload $f.Manifest

        foreach ($k in $f.Payload.Keys) { [IO.File]::Exists((Get-FixturePath $g ('.Norvane\state\missing\' + $k + '.flag'))) | Should -BeTrue }
    }
}

Describe 'Restore-Payload' {
    It 'puts back replaced files, deletes added ones (read-only or hidden too) and leaves identical ones' {
        $f = New-PayloadFixture
        Backup-Payload $f.Manifest
        Install-FakePayload $f
        $bat = Get-FixturePath $f.Root 'INSTALL_NORVANE_TAB.bat'
        $exe = Get-FixturePath $f.Root 'Norvane\Launcher\Norvane.Launcher.exe'
        $replaced = Get-FixturePath $f.Root 'cstrike\resource\cstrike_english.txt'
        [IO.File]::SetAttributes($bat, [IO.FileAttributes]::ReadOnly)
        [IO.File]::SetAttributes($exe, [IO.FileAttributes]::Hidden)
        [IO.File]::SetAttributes($replaced, [IO.FileAttributes]::ReadOnly)
        $sameStamp = (Get-Item -LiteralPath (Get-FixturePath $f.Root 'cstrike\same.txt')).LastWriteTimeUtc

        foreach ($round in 1, 2) {
            Restore-Payload $f.Manifest

            [IO.File]::ReadAllBytes($replaced) | Should -Be $f.Original
            [IO.File]::Exists($bat) | Should -BeFalse
            [IO.File]::Exists($exe) | Should -BeFalse
            [IO.Directory]::Exists((Get-FixturePath $f.Root 'Norvane\Launcher')) | Should -BeTrue
            [IO.Directory]::Exists((Get-FixturePath $f.Root 'cstrike\dir')) | Should -BeTrue
            (Get-Item -LiteralPath (Get-FixturePath $f.Root 'cstrike\same.txt')).LastWriteTimeUtc | Should -Be $sameStamp
            # every entry is back in place: no record outlives the restore
            @((Get-TreeSnapshot (Get-Meta $f '')).Keys) | Should -BeNullOrEmpty -Because "round $round"
        }
    }

    It 'changes nothing and creates no folder where no record exists' {
        $f = New-PayloadFixture
        Install-FakePayload $f
        $before = Get-TreeSnapshot $f.Root

        Restore-Payload $f.Manifest

        Compare-Snapshot $before (Get-TreeSnapshot $f.Root) | Should -BeNullOrEmpty
        [IO.Directory]::Exists((Get-Meta $f '')) | Should -BeFalse
    }
}

Describe 'Restore-Payload drops what it has put back' {
    It 'gives back the game''s updated file after a rolled-back install and a game update' {
        $f = New-PayloadFixture
        $english = Get-FixturePath $f.Root 'cstrike\resource\cstrike_english.txt'
        # an install rolled back
        Backup-Payload $f.Manifest
        Install-FakePayload $f
        Restore-Payload $f.Manifest
        [IO.File]::ReadAllBytes($english) | Should -Be $f.Original
        # a game update changes the file
        $updated = $script:Enc.GetBytes("updated by the game`r`n")
        Write-Bytes $english $updated
        # the next install and its uninstall
        Backup-Payload $f.Manifest
        [IO.File]::ReadAllBytes((Get-Meta $f 'backup\cstrike\resource\cstrike_english.txt')) | Should -Be $updated
        Install-FakePayload $f
        Restore-Payload $f.Manifest

        [IO.File]::ReadAllBytes($english) | Should -Be $updated
        [IO.File]::Exists((Get-FixturePath $f.Root 'INSTALL_NORVANE_TAB.bat')) | Should -BeFalse
        @((Get-TreeSnapshot (Get-FixturePath $f.Root '.Norvane')).Keys) | Should -BeNullOrEmpty
    }

    It 'records a file afresh that the game added after a restore' {
        $f = New-PayloadFixture
        Backup-Payload $f.Manifest
        Install-FakePayload $f
        Restore-Payload $f.Manifest
        $bat = Get-FixturePath $f.Root 'INSTALL_NORVANE_TAB.bat'
        Write-Ascii $bat "rem the player's own`r`n"

        Backup-Payload $f.Manifest
        Install-FakePayload $f
        Restore-Payload $f.Manifest

        [IO.File]::ReadAllText($bat) | Should -BeExactly "rem the player's own`r`n"
    }

    It 'keeps the configuration backups and the saved TAB binding' {
        $f = New-PayloadFixture
        Backup-Payload $f.Manifest
        Install-FakePayload $f
        Write-Ascii (Get-Meta $f 'backup\configs\config.cfg') "name x`r`n"
        Write-Ascii (Get-Meta $f 'state\original_tab_bind.cfg') "bind `"TAB`" `"+showscores`"`r`n"

        Restore-Payload $f.Manifest

        @((Get-TreeSnapshot (Get-FixturePath $f.Root '.Norvane')).Keys | Sort-Object) | Should -Be @('backup/configs/config.cfg', 'state/original_tab_bind.cfg')
    }

    It 'keeps the records of the entries a failed run did not reach, and a second run finishes' {
        $f = New-PayloadFixture
        Backup-Payload $f.Manifest
        Install-FakePayload $f
        # the third entry cannot be put back: a folder stands in its place
        $english = Get-FixturePath $f.Root 'cstrike\resource\cstrike_english.txt'
        [IO.File]::Delete($english)
        Write-Ascii (Join-Path $english 'blocker.txt') 'x'
        $runArgs = @('-Action', 'RestorePayload', '-GamePath', $f.Root, '-ManifestPath', $f.Manifest)

        $r = Invoke-ModuleRun -Arguments $runArgs

        $r.ExitCode | Should -Be 1
        $records = @((Get-TreeSnapshot (Get-FixturePath $f.Root '.Norvane')).Keys | Sort-Object)
        $records | Should -Be @('backup/cstrike/resource/cstrike_english.txt', 'state/missing/cstrike/dir.flag', 'state/preexisting/cstrike/same.txt.flag')
        [IO.File]::Exists((Get-FixturePath $f.Root 'INSTALL_NORVANE_TAB.bat')) | Should -BeFalse
        [IO.File]::Exists((Get-FixturePath $f.Root 'Norvane\Launcher\Norvane.Launcher.exe')) | Should -BeFalse
        # the failing .NET call speaks with the system's own words
        $chyba = @(Get-LogLines (Join-Path $f.Root 'Norvane_INSTALL.log') | Where-Object { $_ -match '  CHYBA \[' })
        $chyba.Count | Should -Be 1
        $chyba[0] | Should -Not -Match 'MethodInvocationException|Exception calling'
        $chyba[0] | Should -Match '  CHYBA \[System\.[\w.]+Exception\]: \S'
        $r.Output.Count | Should -Be 1
        $r.Output[0] | Should -Not -Match 'Exception calling'
        $chyba[0] | Should -Match ([regex]::Escape($r.Output[0].Substring('[CHYBA] '.Length)) + '$')

        [IO.Directory]::Delete($english, $true)
        $r = Invoke-ModuleRun -Arguments $runArgs

        $r.ExitCode | Should -Be 0
        [IO.File]::ReadAllBytes($english) | Should -Be $f.Original
        @((Get-TreeSnapshot (Get-FixturePath $f.Root '.Norvane')).Keys) | Should -BeNullOrEmpty
    }
}

Describe 'Manifest' {
    It 'reads entries from any line ending, lower-cases digests and turns slashes into backslashes' {
        $h1 = 'AB' * 32
        $h2 = 'cd' * 32
        $text = "# comment`n$h1  cstrike/a.txt `r" + ('e' * 64) + " one-blank.txt`r`n" + ('f' * 64) + " *star.txt`n" +
                ('1' * 63) + "  short.txt`n" + ('2' * 65) + "  long.txt`n`n$h2  valve\b c.txt`r`n"
        $path = Join-Path $TestDrive 'mixed.sha256'
        Write-Bytes $path ([byte[]](0xEF, 0xBB, 0xBF) + $script:Enc.GetBytes($text))

        $e = @(Get-ManifestEntries $path)

        $e.Count | Should -Be 2
        $e[0].Hash | Should -BeExactly ('ab' * 32)
        $e[0].RelativePath | Should -BeExactly 'cstrike\a.txt'
        $e[1].Hash | Should -BeExactly $h2
        $e[1].RelativePath | Should -BeExactly 'valve\b c.txt'
    }

    It 'refuses <Case> with "<Message>" before touching anything' -ForEach @(
        @{ Case = 'a double dot inside a name'; Line = 'cstrike/a..b.txt'; Message = 'Manifest obsahuje neplatnu cestu.' }
        @{ Case = 'a parent folder'; Line = 'cstrike/../../x.txt'; Message = 'Manifest obsahuje neplatnu cestu.' }
        @{ Case = 'a leading slash'; Line = '/etc/x.txt'; Message = 'Manifest obsahuje neplatnu cestu.' }
        @{ Case = 'a leading backslash'; Line = '\x.txt'; Message = 'Manifest obsahuje neplatnu cestu.' }
        @{ Case = 'a drive'; Line = 'C:\x.txt'; Message = 'Manifest obsahuje neplatnu cestu.' }
        @{ Case = 'a drive-relative path'; Line = 'c:x.txt'; Message = 'Manifest obsahuje neplatnu cestu.' }
        @{ Case = 'no line in the accepted form'; Line = $null; Message = 'Manifest instalacneho balika je prazdny.' }
        @{ Case = 'an empty file'; Line = ''; Message = 'Manifest instalacneho balika je prazdny.' }
        @{ Case = 'a missing file'; Line = 'MISSING'; Message = 'Chyba manifest instalacneho balika.' }
        @{ Case = 'an empty manifest path'; Line = 'EMPTY'; Message = 'Chyba manifest instalacneho balika.' }
    ) {
        $f = New-PayloadFixture
        Backup-Payload $f.Manifest
        Install-FakePayload $f
        $bad = Join-Path $TestDrive ('bad-' + [Guid]::NewGuid().ToString('N') + '.sha256')
        $good = [IO.File]::ReadAllText($f.Manifest)
        $newEntry = ('a' * 64) + '  cstrike/new.txt'
        switch ($Line) {
            $null { Write-Ascii $bad "# header`r`n$('b' * 64) one-blank.txt`r`n$('c' * 64) *star.txt`r`n" }
            '' { Write-Ascii $bad '' }
            'MISSING' { }
            'EMPTY' { $bad = ' ' }
            default { Write-Ascii $bad ("$newEntry`r`n" + $good + ('0' * 64) + '  ' + $Line + "`r`n") }
        }
        $before = Get-TreeSnapshot $f.Root

        { Backup-Payload $bad } | Should -Throw -ExpectedMessage $Message
        { Restore-Payload $bad } | Should -Throw -ExpectedMessage $Message

        Compare-Snapshot $before (Get-TreeSnapshot $f.Root) | Should -BeNullOrEmpty
    }
}
