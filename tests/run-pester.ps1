# Runs every Pester suite under tests/ and prints one summary line.
Set-StrictMode -Version 2.0
$ErrorActionPreference = 'Stop'
$pesterRoot = if ($env:NORVANE_PESTER_ROOT) { $env:NORVANE_PESTER_ROOT } else { Join-Path $HOME '.cache/norvane-pester' }
$manifest = Get-ChildItem -Path (Join-Path $pesterRoot 'pester/5.7.1') -Recurse -Filter 'Pester.psd1' | Select-Object -First 1
Import-Module $manifest.FullName -Force
$config = New-PesterConfiguration
$config.Run.Path = @(Join-Path $PSScriptRoot '.')
$config.Run.PassThru = $true
$config.Output.Verbosity = 'Detailed'
$result = Invoke-Pester -Configuration $config
"PESTER: {0} passed, {1} failed" -f $result.PassedCount, $result.FailedCount
if ($result.FailedCount -gt 0 -or $result.Result -ne 'Passed') { exit 1 }
exit 0
