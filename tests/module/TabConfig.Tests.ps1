# TAB activation, restore and check: managed blocks in the player's
# configuration files, their encodings, the saved TAB binding and Check.

BeforeAll {
    . (Join-Path $PSScriptRoot 'ModuleTestHelpers.ps1')
    . $script:ModulePath -Action Check -GamePath 'unused'

    $script:NL = "`r`n"
    # Slovak words kept out of the source as code points (the file is ASCII).
    $script:Sk1 = "$([char]0x17D)lt$([char]0xFD) k$([char]0xF4)$([char]0x148)"
    $script:Sk2 = "$([char]0x13D)ubo$([char]0x161) $([char]0x10D)aj $([char]0x165)ava"

    function Get-Block {
        param([string]$Id, [string]$Command)
        return "// BEGIN Norvane managed: $Id`r`n$Command`r`n// END Norvane managed: $Id`r`n"
    }
    $script:UserBlock = Get-Block 'tab-userconfig' 'exec Norvane_TAB.cfg'
    $script:AutoBlock = Get-Block 'tab-autoexec' 'exec Norvane_TAB.cfg'
    $script:LoadBlock = Get-Block 'load-userconfig' 'exec userconfig.cfg'

    # cstrike with the TAB configuration file; config files as given
    # (name -> bytes). Returns the game folder, already made current.
    function New-TabGame {
        param([hashtable]$Files = @{})
        $g = New-GameFolder 'tab'
        Write-Ascii (Get-FixturePath $g 'cstrike\Norvane_TAB.cfg') "bind TAB +norvane_tab`r`n"
        foreach ($k in $Files.Keys) { Write-Bytes (Get-FixturePath $g ('cstrike\' + $k)) $Files[$k] }
        Set-GamePaths $g
        return $g
    }

    function Get-Cfg { param([string]$Root, [string]$Name) Get-FixturePath $Root ('cstrike\' + $Name) }
    function Read-Ascii { param([string]$Path) [Text.Encoding]::ASCII.GetString([IO.File]::ReadAllBytes($Path)) }
    function Write-AsciiCfg { param([string]$Root, [string]$Name, [string]$Text) Write-Ascii (Get-Cfg $Root $Name) $Text }

    # Runs Body with the user's regional format set to Culture. The system's
    # code page is a separate setting: the tests give it through the
    # module's registry function.
    function Use-Culture {
        param([string]$Culture, [scriptblock]$Body)
        $old = [Globalization.CultureInfo]::CurrentCulture
        try {
            [Globalization.CultureInfo]::CurrentCulture = [Globalization.CultureInfo]::GetCultureInfo($Culture)
            & $Body
        } finally {
            [Globalization.CultureInfo]::CurrentCulture = $old
        }
    }

    # Encodings a player's file may be in: mark bytes + encoder of the text.
    $script:Encodings = @{
        'UTF-8 with mark'     = @{ Mark = [byte[]](0xEF, 0xBB, 0xBF); Enc = (New-Object Text.UTF8Encoding -ArgumentList $false) }
        'UTF-8 without mark'  = @{ Mark = [byte[]]@(); Enc = (New-Object Text.UTF8Encoding -ArgumentList $false) }
        'UTF-16 LE with mark' = @{ Mark = [byte[]](0xFF, 0xFE); Enc = (New-Object Text.UnicodeEncoding -ArgumentList $false, $false) }
        'UTF-16 BE with mark' = @{ Mark = [byte[]](0xFE, 0xFF); Enc = (New-Object Text.UnicodeEncoding -ArgumentList $true, $false) }
        'ANSI code page 1250' = @{ Mark = [byte[]]@(); Enc = [Text.Encoding]::GetEncoding(1250) }
        'ASCII'               = @{ Mark = [byte[]]@(); Enc = [Text.Encoding]::ASCII }
    }
    function ConvertTo-EncodedBytes {
        param([string]$Encoding, [string]$Text)
        $e = $script:Encodings[$Encoding]
        return [byte[]]($e.Mark + $e.Enc.GetBytes($Text))
    }
    function ConvertFrom-EncodedBytes {
        param([string]$Encoding, [byte[]]$Bytes)
        $e = $script:Encodings[$Encoding]
        return $e.Enc.GetString($Bytes, $e.Mark.Length, $Bytes.Length - $e.Mark.Length)
    }

    function Get-PlayerTexts {
        param([string]$Encoding)
        $a = $script:Sk1; $b = $script:Sk2
        if ($Encoding -eq 'ASCII') { $a = 'Zlty kon'; $b = 'Lubos caj tava' }
        return [ordered]@{
            'config.cfg'     = "// $a`r`nbind `"TAB`" `"+showscores`"`r`nname `"$b`"`r`n"
            'userconfig.cfg' = "echo $b`r`n"
            'autoexec.cfg'   = "// $a`r`n`r`nhud_fastswitch 1`r`n"
        }
    }
}

Describe 'Text documents' {
    BeforeAll { Set-GamePaths $TestDrive }

    It 'reads <Encoding> back in the encoding it came in' -ForEach @(
        @{ Encoding = 'UTF-8 with mark'; Type = 'UTF8Encoding'; Mark = 'EF-BB-BF' }
        @{ Encoding = 'UTF-8 without mark'; Type = 'UTF8Encoding'; Mark = '' }
        @{ Encoding = 'UTF-16 LE with mark'; Type = 'UnicodeEncoding'; Mark = 'FF-FE' }
        @{ Encoding = 'UTF-16 BE with mark'; Type = 'UnicodeEncoding'; Mark = 'FE-FF' }
        @{ Encoding = 'ANSI code page 1250'; Type = ''; Mark = '' }
    ) {
        $path = Join-Path $TestDrive ('doc-' + [Guid]::NewGuid().ToString('N'))
        $text = "// $script:Sk1`r`n"
        Write-Bytes $path (ConvertTo-EncodedBytes $Encoding $text)
        Mock Get-RegistryValue { '1250' }
        Use-Culture 'en-US' {
            $doc = Get-TextDocument $path
            $doc.Text | Should -BeExactly $text
            [BitConverter]::ToString($doc.Encoding.GetPreamble()) | Should -BeExactly $Mark
            if ($Type) { $doc.Encoding.GetType().Name | Should -Be $Type }
            else { $doc.Encoding.CodePage | Should -Be 1250 }
        }
    }

    It 'gives a missing file an empty text written back in ASCII' {
        $doc = Get-TextDocument (Join-Path $TestDrive 'none.cfg')
        $doc.Text | Should -BeExactly ''
        $doc.Encoding.CodePage | Should -Be 20127
    }

    It 'leaves a marked file that became empty holding only its mark' {
        $path = Join-Path $TestDrive 'marked.cfg'
        Write-Bytes $path ([byte[]](0xFF, 0xFE, 0x41, 0x00))
        $doc = Get-TextDocument $path
        Set-TextDocument $path '' $doc.Encoding
        [IO.File]::ReadAllBytes($path) | Should -Be ([byte[]](0xFF, 0xFE))
    }
}

Describe 'The system ANSI code page' {
    BeforeAll {
        Set-GamePaths $TestDrive
        # Slovak letters whose bytes differ between code pages 1250 and 1252
        # and are no valid UTF-8.
        $script:AnsiText = "// $([char]0x13E)$([char]0x161)$([char]0x165) $([char]0x13D)ubo$([char]0x161)`r`n"
        $script:AnsiBytes = [Text.Encoding]::GetEncoding(1250).GetBytes($script:AnsiText)
    }

    It 'decodes an unmarked file with the system code page <System>, not the user''s <Culture>' -ForEach @(
        @{ System = 1250; Culture = 'en-US' }
        @{ System = 1252; Culture = 'sk-SK' }
    ) {
        $path = Join-Path $TestDrive ('ansi-' + [Guid]::NewGuid().ToString('N'))
        Write-Bytes $path $script:AnsiBytes
        Mock Get-RegistryValue { [string]$System }

        Use-Culture $Culture {
            [Globalization.CultureInfo]::CurrentCulture.TextInfo.ANSICodePage | Should -Not -Be $System -Because 'the two settings differ'
            $doc = Get-TextDocument $path
            $doc.Encoding.CodePage | Should -Be $System
            $doc.Text | Should -BeExactly ([Text.Encoding]::GetEncoding($System).GetString($script:AnsiBytes))
        }
        Should -Invoke Get-RegistryValue -ParameterFilter { $Key -eq 'HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Nls\CodePage' -and $Name -eq 'ACP' }
    }

    It 'without a system setting to read (no registry) takes the installed locale, not the user''s culture' {
        Mock Get-RegistryValue { $null }
        $installed = [Globalization.CultureInfo]::InstalledUICulture.TextInfo.ANSICodePage
        $other = 'sk-SK'
        if ($installed -eq 1250) { $other = 'en-US' }
        Use-Culture $other {
            (Get-AnsiEncoding).CodePage | Should -Be $installed
        }
    }
}

Describe 'Install and Restore keep the player''s encoding' {
    It 'round-trips files in <Encoding> byte for byte' -ForEach @(
        @{ Encoding = 'UTF-8 with mark' }
        @{ Encoding = 'UTF-8 without mark' }
        @{ Encoding = 'UTF-16 LE with mark' }
        @{ Encoding = 'UTF-16 BE with mark' }
        @{ Encoding = 'ANSI code page 1250' }
        @{ Encoding = 'ASCII' }
    ) {
        $texts = Get-PlayerTexts $Encoding
        $files = @{}
        foreach ($k in $texts.Keys) { $files[$k] = ConvertTo-EncodedBytes $Encoding $texts[$k] }
        $g = New-TabGame $files
        $blocks = @{ 'config.cfg' = $script:LoadBlock; 'userconfig.cfg' = $script:UserBlock; 'autoexec.cfg' = $script:AutoBlock }
        Mock Get-RegistryValue { '1250' }

        Use-Culture 'en-US' { Install-TabConfig }

        foreach ($k in $texts.Keys) {
            $bytes = [IO.File]::ReadAllBytes((Get-Cfg $g $k))
            $mark = $script:Encodings[$Encoding].Mark
            if ($mark.Length) { $bytes[0..($mark.Length - 1)] | Should -Be $mark }
            ConvertFrom-EncodedBytes $Encoding $bytes | Should -BeExactly ($texts[$k] + $script:NL + $blocks[$k]) -Because $k
        }

        # the game ran with the client and stored its binding
        $played = (Get-Cfg $g 'config.cfg')
        $now = ConvertFrom-EncodedBytes $Encoding ([IO.File]::ReadAllBytes($played))
        Write-Bytes $played (ConvertTo-EncodedBytes $Encoding $now.Replace('"+showscores"', '"+norvane_tab"'))

        Use-Culture 'en-US' { Restore-TabConfig }

        foreach ($k in $texts.Keys) { [IO.File]::ReadAllBytes((Get-Cfg $g $k)) | Should -Be $files[$k] -Because $k }
    }

    It 'keeps a file in the ANSI code page intact in whole runs under a Slovak system' {
        $g = New-InstalledGame
        $texts = Get-PlayerTexts 'ANSI code page 1250'
        $files = @{}
        foreach ($k in $texts.Keys) {
            $files[$k] = ConvertTo-EncodedBytes 'ANSI code page 1250' $texts[$k]
            Write-Bytes (Get-Cfg $g $k) $files[$k]
        }
        $slovak = @{ LANG = 'sk_SK.UTF-8'; LC_ALL = 'sk_SK.UTF-8' }

        (Invoke-ModuleRun -Arguments @('-Action', 'Install', '-GamePath', $g) -Env $slovak).ExitCode | Should -Be 0
        (Invoke-ModuleRun -Arguments @('-Action', 'Check', '-GamePath', $g) -Env $slovak).ExitCode | Should -Be 0
        $installed = [IO.File]::ReadAllBytes((Get-Cfg $g 'config.cfg'))
        [Text.Encoding]::GetEncoding(1250).GetString($installed) | Should -BeExactly ($texts['config.cfg'] + $script:NL + $script:LoadBlock)
        (Invoke-ModuleRun -Arguments @('-Action', 'Uninstall', '-GamePath', $g, '-Silent') -Env $slovak).ExitCode | Should -Be 0

        foreach ($k in $texts.Keys) { [IO.File]::ReadAllBytes((Get-Cfg $g $k)) | Should -Be $files[$k] -Because $k }
    }
}

Describe 'Blank lines around the managed block' {
    It 'separates and restores <Case>' -ForEach @(
        @{ Case = 'a last line without line break'; Original = "echo a`r`necho b"; Installed = "echo a`r`necho b`r`n`r`n"; Restored = "echo a`r`necho b`r`n" }
        @{ Case = 'several blank lines at the end'; Original = "echo a`r`n`r`n`r`n`r`n"; Installed = "echo a`r`n`r`n"; Restored = "echo a`r`n" }
        @{ Case = 'LF line ends'; Original = "echo a`necho b`n"; Installed = "echo a`necho b`r`n`r`n"; Restored = "echo a`necho b`r`n" }
        @{ Case = 'an empty file'; Original = ''; Installed = ''; Restored = '' }
        @{ Case = 'no file'; Original = $null; Installed = ''; Restored = '' }
    ) {
        $files = @{}
        if ($null -ne $Original) { $files['userconfig.cfg'] = [Text.Encoding]::ASCII.GetBytes($Original) }
        $g = New-TabGame $files

        Install-TabConfig
        Read-Ascii (Get-Cfg $g 'userconfig.cfg') | Should -BeExactly ($Installed + $script:UserBlock)
        Restore-TabConfig
        Read-Ascii (Get-Cfg $g 'userconfig.cfg') | Should -BeExactly $Restored
    }

    It 'creates missing files holding only the block in ASCII and leaves them empty at Restore' {
        $g = New-TabGame

        Install-TabConfig

        [IO.File]::ReadAllBytes((Get-Cfg $g 'autoexec.cfg')) | Should -Be ([Text.Encoding]::ASCII.GetBytes($script:AutoBlock))
        @(Get-ChildItem -LiteralPath (Get-FixturePath $g '.Norvane\backup\configs') -Force).Count | Should -Be 0 -Because 'copies describe the files before activation'
        Restore-TabConfig
        (Get-Item -LiteralPath (Get-Cfg $g 'userconfig.cfg')).Length | Should -Be 0
        (Get-Item -LiteralPath (Get-Cfg $g 'autoexec.cfg')).Length | Should -Be 0
    }

    It 'Restore on an untouched game only collapses blank runs and drops leading line breaks' {
        $text = "`r`n`r`nalias x`r`n`r`n`r`n`r`nbind y`n`n`nname z`r`n`r`nfps_max 100`r`n"
        $files = @{}
        foreach ($n in 'config.cfg', 'userconfig.cfg', 'autoexec.cfg') { $files[$n] = [Text.Encoding]::ASCII.GetBytes($text) }
        $g = New-TabGame $files

        Restore-TabConfig

        foreach ($n in $files.Keys) { Read-Ascii (Get-Cfg $g $n) | Should -BeExactly "alias x`r`n`r`nbind y`r`n`r`nname z`r`n`r`nfps_max 100`r`n" -Because $n }
    }

    It 'removes blocks of every id and keeps a BEGIN line without its END' {
        $text = "a`r`n`r`n// BEGIN Norvane managed: other`r`nx`r`n// END Norvane managed: other`r`nb`r`n// BEGIN Norvane managed: lonely`r`nc`r`n"
        $g = New-TabGame @{ 'config.cfg' = [Text.Encoding]::ASCII.GetBytes($text) }
        Remove-ManagedBlocks (Get-Cfg $g 'config.cfg')
        Read-Ascii (Get-Cfg $g 'config.cfg') | Should -BeExactly "a`r`nb`r`n// BEGIN Norvane managed: lonely`r`nc`r`n"
    }
}

Describe 'Exec lines already in the files' {
    It 'adds no block beside "<Line>" and removes it at Restore' -ForEach @(
        @{ Line = 'exec Norvane_TAB.cfg' }
        @{ Line = '  EXEC   norvane_tab.CFG  ' }
        @{ Line = "`texec`tNorvane_TAB.cfg`t" }
    ) {
        $original = "echo hi`r`n$Line`r`n"
        $g = New-TabGame @{ 'userconfig.cfg' = [Text.Encoding]::ASCII.GetBytes($original) }

        Install-TabConfig
        Read-Ascii (Get-Cfg $g 'userconfig.cfg') | Should -BeExactly $original
        Restore-TabConfig
        Read-Ascii (Get-Cfg $g 'userconfig.cfg') | Should -BeExactly "echo hi`r`n"
    }

    It 'adds a block beside an exec line with a trailing comment and removes both' {
        $g = New-TabGame @{ 'userconfig.cfg' = [Text.Encoding]::ASCII.GetBytes("exec Norvane_TAB.cfg // scoreboard`r`n") }

        Install-TabConfig
        Read-Ascii (Get-Cfg $g 'userconfig.cfg') | Should -BeExactly ("exec Norvane_TAB.cfg // scoreboard`r`n`r`n" + $script:UserBlock)
        Restore-TabConfig
        Read-Ascii (Get-Cfg $g 'userconfig.cfg') | Should -BeExactly ''
    }

    It 'removes legacy lines from userconfig.cfg and autoexec.cfg but not from config.cfg' {
        $legacy = "// Norvane Slovak Scoreboard`r`nexec Norvane_TAB_DEFAULT.cfg`r`n//  Norvane - original scoreboard restore`r`nname x`r`n"
        $files = @{}
        foreach ($n in 'config.cfg', 'userconfig.cfg', 'autoexec.cfg') { $files[$n] = [Text.Encoding]::ASCII.GetBytes($legacy) }
        $g = New-TabGame $files

        Restore-TabConfig

        Read-Ascii (Get-Cfg $g 'userconfig.cfg') | Should -BeExactly "name x`r`n"
        Read-Ascii (Get-Cfg $g 'autoexec.cfg') | Should -BeExactly "name x`r`n"
        Read-Ascii (Get-Cfg $g 'config.cfg') | Should -BeExactly $legacy
    }

    It 'writes the load-userconfig block only when config.cfg lacks the exec line' {
        $g = New-TabGame @{ 'config.cfg' = [Text.Encoding]::ASCII.GetBytes("Exec  UserConfig.cfg`r`n") }
        Install-TabConfig
        Read-Ascii (Get-Cfg $g 'config.cfg') | Should -BeExactly "Exec  UserConfig.cfg`r`n"
    }
}

Describe 'Every pattern stays within the player''s lines' {
    It 'Restore: <Case>' -ForEach @(
        @{ Case = 'a header comment keeps the blank lines around it'; Text = "a`r`n`r`n// Norvane Slovak Scoreboard`r`n`r`nb`r`n"; Restored = "a`r`n`r`nb`r`n" }
        @{ Case = 'a header comment with more words is the player''s own line'; Text = "// Norvane Slovak Scoreboard by me`r`nb`r`n"; Restored = "// Norvane Slovak Scoreboard by me`r`nb`r`n" }
        @{ Case = 'an empty comment line does not reach the next line'; Text = "//`r`nNorvane - original scoreboard restore`r`nb`r`n"; Restored = "//`r`nNorvane - original scoreboard restore`r`nb`r`n" }
        @{ Case = 'an exec line that goes on is the player''s own line'; Text = "exec Norvane_TAB.cfg; echo x`r`nexec Norvane_TAB.cfgx`r`n"; Restored = "exec Norvane_TAB.cfg; echo x`r`nexec Norvane_TAB.cfgx`r`n" }
        @{ Case = 'exec alone on a line is not joined with the next'; Text = "exec`r`nNorvane_TAB.cfg`r`n"; Restored = "exec`r`nNorvane_TAB.cfg`r`n" }
        @{ Case = 'a legacy line at the end without a line break goes'; Text = "a`r`n  exec  norvane_tab_default.CFG  // x"; Restored = "a`r`n" }
        @{ Case = 'a block whose END names a longer id is no block'; Text = "a`r`n// BEGIN Norvane managed: x`r`nexec y`r`n// END Norvane managed: xy`r`nb`r`n"; Restored = "a`r`n// BEGIN Norvane managed: x`r`nexec y`r`n// END Norvane managed: xy`r`nb`r`n" }
        @{ Case = 'a blank line after a block stays'; Text = "a`r`n`r`n// BEGIN Norvane managed: x`r`nexec y`r`n// END Norvane managed: x`r`n`r`nb`r`n"; Restored = "a`r`n`r`nb`r`n" }
    ) {
        $g = New-TabGame @{ 'userconfig.cfg' = [Text.Encoding]::ASCII.GetBytes($Text) }
        Restore-TabConfig
        Read-Ascii (Get-Cfg $g 'userconfig.cfg') | Should -BeExactly $Restored
    }

    It 'Install adds the block when exec and the file name stand on two lines' {
        $g = New-TabGame @{ 'userconfig.cfg' = [Text.Encoding]::ASCII.GetBytes("exec`r`nNorvane_TAB.cfg`r`n") }
        Install-TabConfig
        Read-Ascii (Get-Cfg $g 'userconfig.cfg') | Should -BeExactly ("exec`r`nNorvane_TAB.cfg`r`n`r`n" + $script:UserBlock)
    }

    It 'the TAB binding is read from and written to one line only' {
        $g = New-TabGame @{ 'config.cfg' = [Text.Encoding]::ASCII.GetBytes("bind`r`nTAB `"+other`"`r`nbind `"TAB`" `"+mine`"`r`n") }
        Install-TabConfig
        Read-Ascii (Get-FixturePath $g '.Norvane\state\original_tab_bind.cfg') | Should -BeExactly "bind `"TAB`" `"+mine`"`r`n"

        Write-AsciiCfg $g 'config.cfg' "bind`r`nTAB +norvane_tab`r`n  bind TAB +norvane_tab  `r`nname x`r`n"
        Restore-TabConfig
        Read-Ascii (Get-Cfg $g 'config.cfg') | Should -BeExactly "bind`r`nTAB +norvane_tab`r`nbind `"TAB`" `"+mine`"`r`nname x`r`n"
    }
}

Describe 'Saved TAB binding' {
    It 'saves <Saved> from <Case> and gives it back at Restore' -ForEach @(
        @{ Case = 'the standard binding'; Config = "bind `"TAB`" `"+showscores`"`r`n"; Saved = 'bind "TAB" "+showscores"' }
        @{ Case = 'a player''s own binding'; Config = "unbindall`r`n   bind TAB `"+score `$1 \1`"  `r`n"; Saved = 'bind TAB "+score $1 \1"' }
        @{ Case = 'a lower-case key'; Config = "bind `"tab`" `"+myscores`"`r`n"; Saved = 'bind "tab" "+myscores"' }
        @{ Case = 'a first match already on the client'; Config = "bind `"TAB`" `"+NORVANE_TAB`"`r`nbind `"TAB`" `"+other`"`r`n"; Saved = 'bind "TAB" "+showscores"' }
        @{ Case = 'no TAB binding'; Config = "bind `"F1`" `"buy`"`r`n"; Saved = 'bind "TAB" "+showscores"' }
    ) {
        $g = New-TabGame @{ 'config.cfg' = [Text.Encoding]::ASCII.GetBytes($Config) }

        Install-TabConfig

        $savedFile = Get-FixturePath $g '.Norvane\state\original_tab_bind.cfg'
        [IO.File]::ReadAllBytes($savedFile) | Should -Be ([Text.Encoding]::ASCII.GetBytes($Saved + "`r`n"))

        # the game rewrote config.cfg with the client's binding
        Write-AsciiCfg $g 'config.cfg' "unbindall`r`n`r`nbind TAB +norvane_tab`r`nbind `"TAB`"  `"+norvane_tab`"  `r`nname x`r`n"
        Restore-TabConfig
        Read-Ascii (Get-Cfg $g 'config.cfg') | Should -BeExactly "unbindall`r`n`r`n$Saved`r`n$Saved`r`nname x`r`n"
    }

    It 'is saved once: a later Install keeps it and the configuration copies' {
        $orig = "bind `"TAB`" `"+mine`"`r`n"
        $g = New-TabGame @{ 'config.cfg' = [Text.Encoding]::ASCII.GetBytes($orig); 'userconfig.cfg' = [Text.Encoding]::ASCII.GetBytes("echo u`r`n"); 'autoexec.cfg' = [byte[]]@() }
        Install-TabConfig
        $afterFirst = Get-TreeSnapshot $g -ExceptLog

        Install-TabConfig
        Compare-Snapshot $afterFirst (Get-TreeSnapshot $g -ExceptLog) | Should -BeNullOrEmpty

        Restore-TabConfig
        Write-AsciiCfg $g 'config.cfg' "bind `"TAB`" `"+changed`"`r`n"
        Write-AsciiCfg $g 'userconfig.cfg' "echo changed`r`n"
        Install-TabConfig

        Read-Ascii (Get-FixturePath $g '.Norvane\state\original_tab_bind.cfg') | Should -BeExactly "bind `"TAB`" `"+mine`"`r`n"
        Read-Ascii (Get-FixturePath $g '.Norvane\backup\configs\config.cfg') | Should -BeExactly $orig
        Read-Ascii (Get-FixturePath $g '.Norvane\backup\configs\userconfig.cfg') | Should -BeExactly "echo u`r`n"
        (Get-Item -LiteralPath (Get-FixturePath $g '.Norvane\backup\configs\autoexec.cfg')).Length | Should -Be 0
    }

    It 'falls back to the standard binding when the saved file is blank' {
        $g = New-TabGame @{ 'config.cfg' = [Text.Encoding]::ASCII.GetBytes("bind TAB +norvane_tab`r`n`r`n") }
        Write-Ascii (Get-FixturePath $g '.Norvane\state\original_tab_bind.cfg') "  `r`n"
        Restore-TabConfig
        Read-Ascii (Get-Cfg $g 'config.cfg') | Should -BeExactly "bind `"TAB`" `"+showscores`"`r`n`r`n"
    }

    It 'without config.cfg: no load block, the standard binding saved, nothing written at Restore' {
        $g = New-TabGame

        Install-TabConfig
        Read-Ascii (Get-FixturePath $g '.Norvane\state\original_tab_bind.cfg') | Should -BeExactly "bind `"TAB`" `"+showscores`"`r`n"
        [IO.File]::Exists((Get-Cfg $g 'config.cfg')) | Should -BeFalse
        Restore-TabConfig

        [IO.File]::Exists((Get-Cfg $g 'config.cfg')) | Should -BeFalse
    }
}

Describe 'Install refusals' {
    It 'refuses <Case> with "<Message>" and writes nothing' -ForEach @(
        @{ Case = 'a game without cstrike'; Message = 'Priecinok cstrike nebol najdeny.' }
        @{ Case = 'a cstrike without Norvane_TAB.cfg'; Message = 'Subor Norvane_TAB.cfg nebol najdeny.' }
        @{ Case = 'a folder named Norvane_TAB.cfg'; Message = 'Subor Norvane_TAB.cfg nebol najdeny.' }
    ) {
        $g = New-GameFolder 'refuse'
        if ($Case -ne 'a game without cstrike') { Write-AsciiCfg $g 'config.cfg' "bind TAB +showscores`r`n" }
        if ($Case -eq 'a folder named Norvane_TAB.cfg') { [void][IO.Directory]::CreateDirectory((Get-Cfg $g 'Norvane_TAB.cfg')) }
        Set-GamePaths $g
        $before = Get-TreeSnapshot $g

        { Install-TabConfig } | Should -Throw -ExpectedMessage $Message

        Compare-Snapshot $before (Get-TreeSnapshot $g) | Should -BeNullOrEmpty
        [IO.Directory]::Exists((Join-Path $g '.Norvane')) | Should -BeFalse
    }
}

Describe 'Test-Installation' {
    It 'names <Missing> as the first missing required file' -ForEach @(
        @{ Missing = 'Norvane\Launcher\Norvane.Launcher.exe' }
        @{ Missing = 'cstrike\Norvane_TAB.cfg' }
        @{ Missing = 'cstrike\resource\cstrike_english.txt' }
        @{ Missing = 'cstrike\resource\gameui_english.txt' }
        @{ Missing = 'platform\servers\serverbrowser_english.txt' }
        @{ Missing = 'valve\resource\valve_english.txt' }
    ) {
        $g = New-InstalledGame
        $index = [Array]::IndexOf($script:RequiredFiles, $Missing)
        # this one and every later one missing: the first in order is named
        foreach ($rel in $script:RequiredFiles[$index..($script:RequiredFiles.Count - 1)]) { Remove-Item -LiteralPath (Get-FixturePath $g $rel) }
        Set-GamePaths $g

        { Test-Installation } | Should -Throw -ExpectedMessage ('Chyba povinny subor: ' + $Missing)
    }

    It 'activation: <Case> -> passes: <Passes>' -ForEach @(
        @{ Case = 'exec line in userconfig.cfg only'; User = "exec Norvane_TAB.cfg`r`n"; Auto = $null; Passes = $true }
        @{ Case = 'exec line in autoexec.cfg only'; User = $null; Auto = "echo a`r`n  EXEC norvane_tab.cfg `r`n"; Passes = $true }
        @{ Case = 'neither file'; User = $null; Auto = $null; Passes = $false }
        @{ Case = 'only a commented exec line'; User = "exec Norvane_TAB.cfg // x`r`n"; Auto = "// exec Norvane_TAB.cfg`r`n"; Passes = $false }
    ) {
        $g = New-InstalledGame
        Remove-Item -LiteralPath (Get-Cfg $g 'userconfig.cfg')
        if ($null -ne $User) { Write-AsciiCfg $g 'userconfig.cfg' $User }
        if ($null -ne $Auto) { Write-AsciiCfg $g 'autoexec.cfg' $Auto }
        Set-GamePaths $g
        $before = Get-TreeSnapshot $g

        if ($Passes) {
            Test-Installation
            @(Get-LogLines (Join-Path $g 'Norvane_INSTALL.log'))[-1] | Should -Match '  OK: kontrola instalacie bola uspesna\.$'
        } else {
            { Test-Installation } | Should -Throw -ExpectedMessage 'Norvane_TAB.cfg nie je aktivovany v konfiguracii.'
        }
        Compare-Snapshot $before (Get-TreeSnapshot $g -ExceptLog) | Should -BeNullOrEmpty
    }
}
