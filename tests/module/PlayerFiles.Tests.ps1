# The player's configuration files through whole runs of the module: no
# line lost, never half-written, a file whose text stays is not written,
# and a read-only or hidden file keeps its protection.

BeforeDiscovery {
    # The managed blocks, for the table below (built before the tests run).
    $script:UserBlock = "// BEGIN Norvane managed: tab-userconfig`r`nexec Norvane_TAB.cfg`r`n// END Norvane managed: tab-userconfig`r`n"
    $script:AutoBlock = "// BEGIN Norvane managed: tab-autoexec`r`nexec Norvane_TAB.cfg`r`n// END Norvane managed: tab-autoexec`r`n"
    $script:LoadBlock = "// BEGIN Norvane managed: load-userconfig`r`nexec userconfig.cfg`r`n// END Norvane managed: load-userconfig`r`n"
}

BeforeAll {
    . (Join-Path $PSScriptRoot 'ModuleTestHelpers.ps1')
    . $script:ModulePath -Action Check -GamePath 'unused'

    $script:Names = @('config.cfg', 'userconfig.cfg', 'autoexec.cfg')
    $script:OldStamp = [DateTime]::new(2001, 2, 3, 4, 5, 6, [DateTimeKind]::Utc)

    $script:UserBlock = "// BEGIN Norvane managed: tab-userconfig`r`nexec Norvane_TAB.cfg`r`n// END Norvane managed: tab-userconfig`r`n"

    function Get-Cfg { param([string]$Root, [string]$Name) Get-FixturePath $Root ('cstrike\' + $Name) }

    # A game folder with the TAB configuration file and the given
    # configuration files (name -> ASCII text), each dated in the past.
    function New-PlayerGame {
        param([hashtable]$Files)
        $g = New-GameFolder 'player'
        Write-Ascii (Get-Cfg $g 'Norvane_TAB.cfg') "bind TAB +norvane_tab`r`n"
        foreach ($k in $Files.Keys) {
            Write-Ascii (Get-Cfg $g $k) $Files[$k]
            [IO.File]::SetLastWriteTimeUtc((Get-Cfg $g $k), $script:OldStamp)
        }
        return $g
    }

    # Name -> @{ Text; Attributes; Stamp } of the three files (null: missing).
    function Get-PlayerFiles {
        param([string]$Root)
        $state = @{}
        foreach ($n in $script:Names) {
            $p = Get-Cfg $Root $n
            if (-not [IO.File]::Exists($p)) { $state[$n] = $null; continue }
            $state[$n] = @{
                Text       = [Text.Encoding]::ASCII.GetString([IO.File]::ReadAllBytes($p))
                Attributes = [IO.File]::GetAttributes($p)
                Stamp      = [IO.File]::GetLastWriteTimeUtc($p)
            }
        }
        return $state
    }

    function Assert-PlayerFiles {
        param([hashtable]$State, [hashtable]$Expected, [hashtable]$Attributes, [string]$Stage)
        foreach ($n in $script:Names) {
            if ($null -eq $Expected[$n]) { $State[$n] | Should -BeNullOrEmpty -Because "$n $Stage"; continue }
            $State[$n] | Should -Not -BeNullOrEmpty -Because "$n $Stage"
            $State[$n].Text | Should -BeExactly $Expected[$n] -Because "$n $Stage"
            $want = [IO.FileAttributes]::Normal
            if ($Attributes.ContainsKey($n)) { $want = $Attributes[$n] }
            $State[$n].Attributes | Should -Be $want -Because "the attributes of $n $Stage"
        }
    }

    function Invoke-Action {
        param([string]$Action, [string]$Root)
        $r = Invoke-ModuleRun -Arguments @('-Action', $Action, '-GamePath', $Root)
        $r.Output | Should -BeNullOrEmpty -Because "$Action prints nothing on success"
        $r.ExitCode | Should -Be 0
    }
}

Describe 'Install, then Restore or Uninstall, on the player''s files' {
    It '<Case>' -ForEach @(
        @{
            Case      = 'a legacy exec line followed by a comment keeps the comment'
            Files     = @{ 'userconfig.cfg' = "echo a`r`nexec Norvane_TAB.cfg`r`n// moje bindy`r`nbind x y`r`n" }
            Installed = @{ 'userconfig.cfg' = "echo a`r`nexec Norvane_TAB.cfg`r`n// moje bindy`r`nbind x y`r`n"; 'autoexec.cfg' = $script:AutoBlock }
            Restored  = @{ 'userconfig.cfg' = "echo a`r`n// moje bindy`r`nbind x y`r`n"; 'autoexec.cfg' = '' }
        }
        @{
            Case      = 'a legacy exec line with its own comment goes with it, the next comment stays'
            Files     = @{ 'userconfig.cfg' = "exec Norvane_TAB.cfg // stary klient`r`n// moje bindy`r`nbind x y`r`n" }
            Installed = @{ 'userconfig.cfg' = "exec Norvane_TAB.cfg // stary klient`r`n// moje bindy`r`nbind x y`r`n`r`n" + $script:UserBlock; 'autoexec.cfg' = $script:AutoBlock }
            Restored  = @{ 'userconfig.cfg' = "// moje bindy`r`nbind x y`r`n"; 'autoexec.cfg' = '' }
        }
        @{
            Case      = 'a legacy exec line followed by a blank line keeps the blank line'
            Files     = @{ 'autoexec.cfg' = "echo a`r`nexec Norvane_TAB_DEFAULT.cfg`r`n`r`nbind x y`r`n" }
            Installed = @{ 'userconfig.cfg' = $script:UserBlock; 'autoexec.cfg' = "echo a`r`nexec Norvane_TAB_DEFAULT.cfg`r`n`r`nbind x y`r`n`r`n" + $script:AutoBlock }
            Restored  = @{ 'userconfig.cfg' = ''; 'autoexec.cfg' = "echo a`r`n`r`nbind x y`r`n" }
        }
        @{
            Case      = 'a legacy exec line followed by a command keeps the command'
            Files     = @{ 'userconfig.cfg' = "exec Norvane_TAB.cfg`r`nbind x y`r`n" }
            Installed = @{ 'userconfig.cfg' = "exec Norvane_TAB.cfg`r`nbind x y`r`n"; 'autoexec.cfg' = $script:AutoBlock }
            Restored  = @{ 'userconfig.cfg' = "bind x y`r`n"; 'autoexec.cfg' = '' }
        }
        @{
            Case       = 'a read-only config.cfg is changed and stays read-only'
            Files      = @{ 'config.cfg' = "bind `"TAB`" `"+showscores`"`r`nname `"hrac`"`r`n"; 'userconfig.cfg' = "echo u`r`n"; 'autoexec.cfg' = '' }
            Attributes = @{ 'config.cfg' = [IO.FileAttributes]::ReadOnly }
            Installed  = @{ 'config.cfg' = "bind `"TAB`" `"+showscores`"`r`nname `"hrac`"`r`n`r`n" + $script:LoadBlock; 'userconfig.cfg' = "echo u`r`n`r`n" + $script:UserBlock; 'autoexec.cfg' = $script:AutoBlock }
            Restored   = @{ 'config.cfg' = "bind `"TAB`" `"+showscores`"`r`nname `"hrac`"`r`n"; 'userconfig.cfg' = "echo u`r`n"; 'autoexec.cfg' = '' }
            LogLine    = 'INFO: subor cstrike\config.cfg ma atributy ReadOnly; bol upraveny a atributy zostali zachovane.'
        }
        @{
            Case       = 'a hidden userconfig.cfg is changed and stays hidden'
            Files      = @{ 'userconfig.cfg' = "echo u`r`n" }
            Attributes = @{ 'userconfig.cfg' = [IO.FileAttributes]::Hidden }
            Installed  = @{ 'userconfig.cfg' = "echo u`r`n`r`n" + $script:UserBlock; 'autoexec.cfg' = $script:AutoBlock }
            Restored   = @{ 'userconfig.cfg' = "echo u`r`n"; 'autoexec.cfg' = '' }
            LogLine    = 'INFO: subor cstrike\userconfig.cfg ma atributy Hidden; bol upraveny a atributy zostali zachovane.'
            OnlyWhere  = 'a file system with a hidden attribute (Windows; on Linux Hidden only means a leading dot)'
        }
        @{
            Case      = 'files already in their final state are not written at Install'
            Files     = @{ 'config.cfg' = "name x`r`n`r`n" + $script:LoadBlock; 'userconfig.cfg' = $script:UserBlock; 'autoexec.cfg' = "echo a`r`n`r`n" + $script:AutoBlock }
            Installed = @{ 'config.cfg' = "name x`r`n`r`n" + $script:LoadBlock; 'userconfig.cfg' = $script:UserBlock; 'autoexec.cfg' = "echo a`r`n`r`n" + $script:AutoBlock }
            Restored  = @{ 'config.cfg' = "name x`r`n"; 'userconfig.cfg' = ''; 'autoexec.cfg' = "echo a`r`n" }
            Untouched = @('config.cfg', 'userconfig.cfg', 'autoexec.cfg')
        }
    ) {
        if ($Case -like '*hidden*' -and [IO.Path]::DirectorySeparatorChar -ne '\') {
            Set-ItResult -Skipped -Because ('it needs ' + $OnlyWhere + '; see the simulated case below')
            return
        }
        $attrs = @{}
        if ($_.ContainsKey('Attributes')) { $attrs = $_.Attributes }
        $untouched = @()
        if ($_.ContainsKey('Untouched')) { $untouched = $_.Untouched }
        $logLine = $null
        if ($_.ContainsKey('LogLine')) { $logLine = $_.LogLine }

        foreach ($undo in 'Restore', 'Uninstall') {
            $g = New-PlayerGame $Files
            foreach ($k in $attrs.Keys) { [IO.File]::SetAttributes((Get-Cfg $g $k), $attrs[$k]) }

            Invoke-Action 'Install' $g
            $state = Get-PlayerFiles $g
            Assert-PlayerFiles $state $Installed $attrs "after Install (then $undo)"
            foreach ($n in $untouched) { $state[$n].Stamp | Should -Be $script:OldStamp -Because "$n was not rewritten" }

            Invoke-Action $undo $g
            Assert-PlayerFiles (Get-PlayerFiles $g) $Restored $attrs "after $undo"

            if ($logLine) {
                $hits = @(Get-LogLines (Join-Path $g 'Norvane_INSTALL.log') | Where-Object { $_.EndsWith('  ' + $logLine) })
                $hits.Count | Should -Be 2 -Because "Install and $undo each changed the protected file once"
            }
        }
    }

    It 'Restore and Uninstall leave files with nothing to remove unwritten: same bytes, same time' {
        $files = @{ 'config.cfg' = "bind `"TAB`" `"+showscores`"`r`n"; 'userconfig.cfg' = "echo u`r`n"; 'autoexec.cfg' = '' }
        $g = New-PlayerGame $files
        [IO.File]::SetAttributes((Get-Cfg $g 'config.cfg'), [IO.FileAttributes]::ReadOnly)

        foreach ($action in 'Restore', 'Uninstall') {
            Invoke-Action $action $g
            $state = Get-PlayerFiles $g
            foreach ($n in $script:Names) {
                $state[$n].Text | Should -BeExactly $files[$n]
                $state[$n].Stamp | Should -Be $script:OldStamp -Because "$n was not rewritten by $action"
            }
            $state['config.cfg'].Attributes | Should -Be ([IO.FileAttributes]::ReadOnly)
        }
        @(Get-LogLines (Join-Path $g 'Norvane_INSTALL.log') | Where-Object { $_ -match '  INFO: ' }).Count | Should -Be 0
    }
}

Describe 'Writing a player''s file' {
    It 'leaves the old file intact when the write is cut off half-way' {
        $g = New-PlayerGame @{ 'config.cfg' = "name x`r`n"; 'userconfig.cfg' = "echo u`r`n" }
        [IO.File]::SetAttributes((Get-Cfg $g 'config.cfg'), [IO.FileAttributes]::ReadOnly)
        $before = Get-PlayerFiles $g
        Mock Write-StreamBytes {
            $Stream.Write($Bytes, 0, [int]($Bytes.Length / 2))
            $Stream.Flush()
            throw (New-Object IO.IOException -ArgumentList 'Na disku nie je dost miesta.')
        }

        $code = Invoke-NorvaneConfig -Action Install -GamePath $g -Silent

        $code | Should -Be 1
        Should -Invoke Write-StreamBytes -Times 1 -Exactly
        $after = Get-PlayerFiles $g
        foreach ($n in 'config.cfg', 'userconfig.cfg') {
            $after[$n].Text | Should -BeExactly $before[$n].Text
            $after[$n].Attributes | Should -Be $before[$n].Attributes
            $after[$n].Stamp | Should -Be $script:OldStamp
        }
        $after['autoexec.cfg'] | Should -BeNullOrEmpty
        @([IO.Directory]::GetFiles((Get-FixturePath $g 'cstrike'), '*.norvane-tmp')).Count | Should -Be 0
        @(Get-LogLines (Join-Path $g 'Norvane_INSTALL.log'))[-2] | Should -Match '  CHYBA \[System\.IO\.IOException\]: Na disku nie je dost miesta\.$'
    }

    It 'replaces a file left over from an interrupted write instead of writing into it' {
        $g = New-PlayerGame @{ 'userconfig.cfg' = "echo u`r`n" }
        $left = (Get-Cfg $g 'userconfig.cfg') + '.norvane-tmp'
        Write-Ascii $left 'half a fi'
        Set-GamePaths $g

        Install-TabConfig

        [IO.File]::Exists($left) | Should -BeFalse
        [IO.File]::ReadAllText((Get-Cfg $g 'userconfig.cfg')) | Should -BeExactly ("echo u`r`n`r`n" + $script:UserBlock)
    }

    It 'keeps a hidden file hidden and says so (Hidden simulated: Linux has no such attribute)' {
        $g = New-PlayerGame @{ 'userconfig.cfg' = "echo u`r`n" }
        $user = Get-Cfg $g 'userconfig.cfg'
        Set-GamePaths $g
        $hidden = [IO.FileAttributes]::Hidden -bor [IO.FileAttributes]::Archive
        Mock Get-PathAttributes { $hidden } -ParameterFilter { $Path -eq $user }
        $script:attributeCalls = New-Object 'System.Collections.Generic.List[int]'
        Mock Set-FileAttributeValue { $script:attributeCalls.Add($Attributes) } -ParameterFilter { $Path -eq $user }

        Install-TabConfig

        [IO.File]::ReadAllText($user) | Should -BeExactly ("echo u`r`n`r`n" + $script:UserBlock)
        # taken off for the replacement, put back right after
        $script:attributeCalls.ToArray() | Should -Be @([int][IO.FileAttributes]::Archive, [int]$hidden)
        @(Get-LogLines (Join-Path $g 'Norvane_INSTALL.log')) -match 'INFO: subor cstrike\\userconfig\.cfg ma atributy Hidden; bol upraveny a atributy zostali zachovane\.$' | Should -Not -BeNullOrEmpty
    }
}
