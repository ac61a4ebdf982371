# Users run the scripts on Windows PowerShell 5.1; the tests run them on
# PowerShell 7. This suite keeps 7-only syntax, parameters and .NET Core-only
# APIs out of every script under module/ and cs16/, using the parser's AST.

BeforeDiscovery {
    $repo = [IO.Path]::GetFullPath((Join-Path $PSScriptRoot '../..'))
    $script:Scripts = @(foreach ($dir in 'module', 'cs16') {
            $p = Join-Path $repo $dir
            if (Test-Path -LiteralPath $p) {
                Get-ChildItem -LiteralPath $p -Recurse -File -Filter '*.ps1' | ForEach-Object {
                    @{ Name = $_.FullName.Substring($repo.Length + 1); Path = $_.FullName }
                }
            }
        })
}

BeforeAll {
    # Static members that .NET Framework 4.x lacks (type pattern, member).
    $script:DeniedMembers = @(
        @{ Type = '(^|\.)Path$'; Member = 'Join' }
        @{ Type = '(^|\.)Path$'; Member = 'GetRelativePath' }
        @{ Type = '(^|\.)Path$'; Member = 'TrimEndingDirectorySeparator' }
        @{ Type = '(^|\.)Path$'; Member = 'EndsInDirectorySeparator' }
        @{ Type = '(^|\.)Path$'; Member = 'IsPathFullyQualified' }
        @{ Type = '(^|\.)Convert$'; Member = 'ToHexString' }
        @{ Type = '(^|\.)Convert$'; Member = 'FromHexString' }
        @{ Type = '(^|\.)File$'; Member = 'ReadAllTextAsync' }
        @{ Type = '(^|\.)File$'; Member = 'WriteAllTextAsync' }
        @{ Type = '(^|\.)File$'; Member = 'ReadAllBytesAsync' }
        @{ Type = '(^|\.)File$'; Member = 'WriteAllBytesAsync' }
        @{ Type = '(^|\.)File$'; Member = 'ReadAllLinesAsync' }
        @{ Type = '(^|\.)File$'; Member = 'AppendAllTextAsync' }
        @{ Type = '(^|\.)Encoding$'; Member = 'Latin1' }
        @{ Type = '(^|\.)Environment$'; Member = 'ProcessPath' }
        @{ Type = '(^|\.)Environment$'; Member = 'ProcessId' }
        @{ Type = '(^|\.)Random$'; Member = 'Shared' }
        @{ Type = '(^|\.)OperatingSystem$'; Member = 'Is.*' }
        @{ Type = '(^|\.)StringSplitOptions$'; Member = 'TrimEntries' }
        # exists on both, but is the ANSI code page on 5.1 and UTF-8 on 7
        @{ Type = '(^|\.)Encoding$'; Member = 'Default' }
    )
    # Instance members that .NET Framework 4.x lacks, whatever the object.
    $script:DeniedInstanceMembers = @('ReplaceLineEndings', 'GetRelativePath')
    $script:DeniedTypes = @('HashCode', 'Range', 'Index', 'Span', 'ReadOnlySpan', 'Memory', 'Text.Json.JsonSerializer', 'Text.Json.JsonDocument')
    # Variables 5.1 does not define (strict mode makes reading them an error).
    $script:DeniedVariables = @('IsWindows', 'IsLinux', 'IsMacOS', 'IsCoreCLR', 'PSStyle', 'PSNativeCommandArgumentPassing')
    $script:DeniedCommands = @('Test-Json', 'Get-Error', 'Join-String', 'ConvertFrom-Markdown', 'Show-Markdown', 'Remove-Alias', 'Remove-Service', 'Get-Uptime', 'ConvertTo-CliXml', 'ConvertFrom-CliXml')
    $script:CommandAliases = @{ 'gc' = 'Get-Content'; 'cat' = 'Get-Content'; 'type' = 'Get-Content'; 'sc' = 'Set-Content'; 'ac' = 'Add-Content'; '%' = 'ForEach-Object'; 'foreach' = 'ForEach-Object'; 'iwr' = 'Invoke-WebRequest'; 'irm' = 'Invoke-RestMethod'; 'gci' = 'Get-ChildItem'; 'ls' = 'Get-ChildItem'; 'dir' = 'Get-ChildItem'; 'sls' = 'Select-String' }
    # Parameters that only 6/7 give these commands.
    $script:DeniedParameters = @{
        'Get-Content'       = @('AsByteStream')
        'Set-Content'       = @('AsByteStream')
        'Add-Content'       = @('AsByteStream')
        'ConvertFrom-Json'  = @('AsHashtable', 'Depth', 'NoEnumerate', 'DateKind')
        'ConvertTo-Json'    = @('AsArray', 'EscapeHandling', 'EnumsAsStrings')
        'ForEach-Object'    = @('Parallel', 'ThrottleLimit', 'TimeoutSeconds', 'AsJob', 'UseNewRunspace')
        'Join-Path'         = @('AdditionalChildPath')
        'Split-Path'        = @('LeafBase', 'Extension')
        'Invoke-WebRequest' = @('SkipCertificateCheck', 'Authentication', 'Token', 'SslProtocol', 'SkipHttpErrorCheck', 'StatusCodeVariable', 'Resume', 'SkipHeaderValidation')
        'Invoke-RestMethod' = @('SkipCertificateCheck', 'Authentication', 'Token', 'SslProtocol', 'SkipHttpErrorCheck', 'StatusCodeVariable', 'Resume', 'SkipHeaderValidation')
        'Get-ChildItem'     = @('FollowSymlink')
        'Select-String'     = @('Raw', 'NoEmphasis')
        'Start-Process'     = @('Environment')
        'Test-Connection'   = @('TargetName', 'Ping', 'Traceroute', 'TcpPort')
    }
    $script:DeniedEncodingValues = @('utf8NoBOM', 'utf8BOM', 'ansi')

    function Test-ParameterName {
        param([string]$Given, [string[]]$Denied)
        foreach ($d in $Denied) {
            if ($Given.Length -ge 3 -and $d.StartsWith($Given, [StringComparison]::OrdinalIgnoreCase)) { return $d }
        }
        return $null
    }

    # Returns one text per construct that Windows PowerShell 5.1 cannot run
    # the same way.
    function Find-Ps7OnlyConstruct {
        param([string]$Source)
        $tokens = $null
        $errors = $null
        $ast = [Management.Automation.Language.Parser]::ParseInput($Source, [ref]$tokens, [ref]$errors)
        $found = New-Object 'System.Collections.Generic.List[string]'
        foreach ($e in $errors) { $found.Add('parse error: ' + $e.Message) }
        foreach ($t in $tokens) {
            if ($t.Kind -eq 'StringExpandable' -and $t.Text -match '`u\{') { $found.Add('`u{} escape at line ' + $t.Extent.StartLineNumber) }
        }
        foreach ($n in $ast.FindAll({ $true }, $true)) {
            $at = ' at line ' + $n.Extent.StartLineNumber
            switch ($n.GetType().Name) {
                'TernaryExpressionAst' { $found.Add('ternary operator' + $at) }
                'PipelineChainAst' { $found.Add('&& or || pipeline chain' + $at) }
                'BinaryExpressionAst' { if ([string]$n.Operator -eq 'QuestionQuestion') { $found.Add('?? operator' + $at) } }
                'AssignmentStatementAst' { if ([string]$n.Operator -eq 'QuestionQuestionEquals') { $found.Add('??= operator' + $at) } }
                'IndexExpressionAst' { if ($n.NullConditional) { $found.Add('?[] operator' + $at) } }
                'ScriptBlockAst' { if ($null -ne $n.CleanBlock) { $found.Add('clean block' + $at) } }
                { $_ -in 'MemberExpressionAst', 'InvokeMemberExpressionAst' } {
                    if ($n.NullConditional) { $found.Add('?. operator' + $at) }
                    $member = $n.Member.Extent.Text.Trim("'", '"')
                    if ($n.Static -and $n.Expression -is [Management.Automation.Language.TypeExpressionAst]) {
                        $type = $n.Expression.TypeName.FullName
                        foreach ($d in $script:DeniedMembers) {
                            if ($type -match $d.Type -and $member -match ('^(' + $d.Member + ')$')) { $found.Add("[$type]::$member" + $at) }
                        }
                    } elseif ($script:DeniedInstanceMembers -contains $member) {
                        $found.Add(".$member()" + $at)
                    }
                    if ($n -is [Management.Automation.Language.InvokeMemberExpressionAst] -and $member -eq 'GetFullPath' -and @($n.Arguments).Count -gt 1) {
                        $found.Add('GetFullPath with a base path' + $at)
                    }
                }
                { $_ -in 'TypeExpressionAst', 'TypeConstraintAst' } {
                    $type = $n.TypeName.FullName -replace '^System\.', ''
                    if ($script:DeniedTypes -contains ($type -replace '\[.*$', '')) { $found.Add("type [$type]" + $at) }
                }
                'VariableExpressionAst' {
                    $v = $n.VariablePath.UserPath
                    if ($script:DeniedVariables -contains $v) { $found.Add("`$$v" + $at) }
                }
                'CommandAst' {
                    $name = $n.GetCommandName()
                    if (-not $name) { break }
                    if ($script:CommandAliases.ContainsKey($name)) { $name = $script:CommandAliases[$name] }
                    if ($script:DeniedCommands -contains $name) { $found.Add("command $name" + $at) }
                    $elements = @($n.CommandElements)
                    for ($i = 1; $i -lt $elements.Count; $i++) {
                        $el = $elements[$i]
                        if ($el -isnot [Management.Automation.Language.CommandParameterAst]) { continue }
                        foreach ($k in $script:DeniedParameters.Keys) {
                            if ($k -ne $name) { continue }
                            $hit = Test-ParameterName $el.ParameterName $script:DeniedParameters[$k]
                            if ($hit) { $found.Add("$name -$hit" + $at) }
                        }
                        if ('Encoding'.StartsWith($el.ParameterName, [StringComparison]::OrdinalIgnoreCase) -and $el.ParameterName.Length -ge 3) {
                            $value = $el.Argument
                            if ($null -eq $value -and $i + 1 -lt $elements.Count) { $value = $elements[$i + 1] }
                            if ($null -ne $value -and $script:DeniedEncodingValues -contains $value.Extent.Text.Trim("'", '"')) {
                                $found.Add("-Encoding $($value.Extent.Text)" + $at)
                            }
                        }
                    }
                }
            }
        }
        return $found.ToArray()
    }
}

Describe 'Windows PowerShell 5.1 compatibility of <Name>' -ForEach $script:Scripts {
    It 'uses nothing that only PowerShell 7 or .NET Core offers' {
        $source = [IO.File]::ReadAllText($Path)
        @(Find-Ps7OnlyConstruct $source) | Should -BeNullOrEmpty
    }

    It 'is ASCII or carries a byte-order mark (5.1 reads an unmarked file as ANSI)' {
        $bytes = [IO.File]::ReadAllBytes($Path)
        $marked = $bytes.Length -ge 3 -and $bytes[0] -eq 0xEF -and $bytes[1] -eq 0xBB -and $bytes[2] -eq 0xBF
        if (-not $marked) { @($bytes | Where-Object { $_ -gt 0x7F }).Count | Should -Be 0 }
    }
}

Describe 'The compatibility check' {
    It 'finds <Label> in <Sample>' -ForEach @(
        @{ Label = '?? operator'; Sample = '$a = $b ?? 1' }
        @{ Label = '??= operator'; Sample = '$a ??= 1' }
        @{ Label = '?. operator'; Sample = '${a}?.Length' }
        @{ Label = '?. operator'; Sample = '${a}?.Trim()' }
        @{ Label = '?[] operator'; Sample = '${a}?[0]' }
        @{ Label = 'ternary operator'; Sample = '$x = $true ? 1 : 2' }
        @{ Label = '&& or || pipeline chain'; Sample = 'Get-Item . && Get-Item ..' }
        @{ Label = '&& or || pipeline chain'; Sample = 'Get-Item . || exit 1' }
        @{ Label = 'clean block'; Sample = 'function f { process { 1 } clean { 2 } }' }
        @{ Label = '`u{} escape'; Sample = '$s = "`u{2713}"' }
        @{ Label = '[IO.Path]::Join'; Sample = '[IO.Path]::Join("a", "b")' }
        @{ Label = '[System.IO.Path]::GetRelativePath'; Sample = '[System.IO.Path]::GetRelativePath("a", "b")' }
        @{ Label = '[IO.Path]::TrimEndingDirectorySeparator'; Sample = '[IO.Path]::TrimEndingDirectorySeparator("a\")' }
        @{ Label = 'GetFullPath with a base path'; Sample = '[IO.Path]::GetFullPath("a", "C:\")' }
        @{ Label = '[Convert]::ToHexString'; Sample = '[Convert]::ToHexString($b)' }
        @{ Label = '[Text.Encoding]::Default'; Sample = '$e = [Text.Encoding]::Default' }
        @{ Label = '[Environment]::ProcessPath'; Sample = '[Environment]::ProcessPath' }
        @{ Label = '.ReplaceLineEndings()'; Sample = '$s.ReplaceLineEndings()' }
        @{ Label = 'type [HashCode]'; Sample = '[HashCode]::Combine(1, 2)' }
        @{ Label = '$IsWindows'; Sample = 'if ($IsWindows) { 1 }' }
        @{ Label = 'ConvertFrom-Json -AsHashtable'; Sample = '$h = Get-Content x | ConvertFrom-Json -AsHashtable' }
        @{ Label = 'Get-Content -AsByteStream'; Sample = '$b = Get-Content -Path x -AsByteStream' }
        @{ Label = 'Get-Content -AsByteStream'; Sample = '$b = gc x -AsByte' }
        @{ Label = 'ForEach-Object -Parallel'; Sample = '1..3 | ForEach-Object -Parallel { $_ }' }
        @{ Label = 'Join-Path -AdditionalChildPath'; Sample = 'Join-Path a b -AdditionalChildPath c' }
        @{ Label = '-Encoding utf8NoBOM'; Sample = 'Set-Content -Path x -Value y -Encoding utf8NoBOM' }
        @{ Label = '-Encoding'; Sample = 'Out-File -FilePath x -Encoding:utf8BOM' }
        @{ Label = 'command Test-Json'; Sample = 'Test-Json -Json $s' }
    ) {
        $found = @(Find-Ps7OnlyConstruct $Sample)
        $found.Count | Should -BeGreaterThan 0
        ($found -join "`n") | Should -BeLike ('*' + [Management.Automation.WildcardPattern]::Escape($Label) + '*')
    }

    It 'passes a script that Windows PowerShell 5.1 runs' {
        $sample = @'
[CmdletBinding()]
param([string]$Path = '')
Set-StrictMode -Version 2.0
# a comment may mention ?? or && or [IO.Path]::Join
$s = 'text with ?? and && and $IsWindows'
$joined = [string]::Join(',', @('a', 'b'))
$full = [IO.Path]::GetFullPath([IO.Path]::Combine('a', 'b'))
$enc = [Text.Encoding]::GetEncoding([Globalization.CultureInfo]::CurrentCulture.TextInfo.ANSICodePage)
$raw = Get-Content -LiteralPath $Path -Raw -Encoding UTF8
$json = $raw | ConvertFrom-Json
$x = if ($full) { 1 } else { 2 }
if ($x -eq 1 -and $joined) { $list = New-Object 'System.Collections.Generic.List[string]'; $list.Add($s) }
1..3 | ForEach-Object { $_ * 2 } | Where-Object { $_ -gt 2 }
$h = [ordered]@{ a = 1 }
$t = [DateTime]::Now.ToString('yyyy-MM-dd', [Globalization.CultureInfo]::InvariantCulture)
'@
        @(Find-Ps7OnlyConstruct $sample) | Should -BeNullOrEmpty
    }
}
