@echo off
rem A stand-in for steamcmd in Tidewatch's Windows tests, the counterpart of
rem fake_steamcmd.sh: it accepts only the arguments of an app info request,
rem   +login anonymous +app_info_update 1 +app_info_print APPID +quit
rem prints steamcmd's log lines and then the app's KeyValues block, and acts
rem as FAKE_STEAMCMD_MODE says: ok (or unset), nopublic, garbage, fail, hang.
if not "%~1"=="+login" goto unexpected
if not "%~2"=="anonymous" goto unexpected
if not "%~3"=="+app_info_update" goto unexpected
if not "%~4"=="1" goto unexpected
if not "%~5"=="+app_info_print" goto unexpected
if not "%~7"=="+quit" goto unexpected
if not "%~8"=="" goto unexpected
set app=%~6
set mode=%FAKE_STEAMCMD_MODE%
if "%mode%"=="" set mode=ok
set build=%FAKE_STEAMCMD_BUILD%
if "%build%"=="" set build=18190011
echo Redirecting stderr to 'C:\steamcmd\logs\stderr.txt'
echo [  0%%] Checking for available updates...
echo Steam Console Client (c) Valve Corporation - version 1705108307
echo -- type 'quit' to exit --
echo Loading Steam API...OK
echo Connecting anonymously to Steam Public...OK
echo Waiting for client config...OK
echo Waiting for user info...OK
if "%mode%"=="hang" goto hang
if "%mode%"=="fail" goto fail
if "%mode%"=="garbage" goto garbage
set branch=public
if "%mode%"=="nopublic" set branch=preaquatica
echo AppID : %app%, change number : 23939191/0, last change : Tue Nov 19 18:13:28 2024
echo "%app%"
echo {
echo 	"common"
echo 	{
echo 		"name"		"ARK: Survival Evolved Dedicated Server"
echo 		"type"		"Tool"
echo 	}
echo 	"depots"
echo 	{
echo 		"376031"
echo 		{
echo 			"manifests"
echo 			{
echo 				"public"
echo 				{
echo 					"gid"		"6443624958470462306"
echo 				}
echo 			}
echo 		}
echo 		"branches"
echo 		{
echo 			"%branch%"
echo 			{
echo 				"buildid"		"%build%"
echo 				"timeupdated"		"1732040008"
echo 			}
echo 		}
echo 	}
echo }
echo Unloading Steam API...OK
exit /b 0

:garbage
echo No app info for AppID %app% found, requesting...
echo Unloading Steam API...OK
exit /b 0

:fail
echo ERROR! Failed to request AppInfo update, not online or not logged in to Steam.
exit /b 1

:hang
goto hang

:unexpected
echo fake steamcmd: unexpected arguments: %*
exit /b 2
