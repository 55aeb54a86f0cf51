#!/bin/sh
# A stand-in for steamcmd in Tidewatch's tests (fake_steamcmd.cmd is the same
# for Windows). It accepts only the arguments of an app info request,
#   +login anonymous +app_info_update 1 +app_info_print APPID +quit
# prints steamcmd's log lines and then the app's KeyValues block, and acts as
# FAKE_STEAMCMD_MODE says:
#   ok (or unset)  the block, with FAKE_STEAMCMD_BUILD as the public build id
#   nopublic       the block without a public branch
#   garbage        log lines and no block
#   fail           an error line and exit status 1
#   hang           nothing more, and no end
if [ $# -ne 7 ] || [ "$1 $2 $3 $4 $5" != "+login anonymous +app_info_update 1 +app_info_print" ] ||
   [ "$7" != "+quit" ]; then
  echo "fake steamcmd: unexpected arguments: $*"
  exit 2
fi
app=$6
echo "Redirecting stderr to '/home/steam/Steam/logs/stderr.txt'"
echo "[  0%] Checking for available updates..."
echo "[----] Verifying installation..."
echo "Steam Console Client (c) Valve Corporation - version 1705108307"
echo "-- type 'quit' to exit --"
echo "Loading Steam API...OK"
echo "Connecting anonymously to Steam Public...OK"
echo "Waiting for client config...OK"
echo "Waiting for user info...OK"
case "${FAKE_STEAMCMD_MODE:-ok}" in
  hang) exec sleep 600 ;;
  fail) echo "ERROR! Failed to request AppInfo update, not online or not logged in to Steam."; exit 1 ;;
  garbage) echo "No app info for AppID $app found, requesting..."; echo "Unloading Steam API...OK"; exit 0 ;;
  nopublic) branch="preaquatica" ;;
  *) branch="public" ;;
esac
cat <<BLOCK
AppID : $app, change number : 23939191/0, last change : Tue Nov 19 18:13:28 2024
"$app"
{
	"common"
	{
		"name"		"ARK: Survival Evolved Dedicated Server"
		"type"		"Tool"
	}
	"config"
	{
		"launch"
		{
			"0"
			{
				"executable"		"ShooterGame\\\\Binaries\\\\Win64\\\\ShooterGameServer.exe"
				"arguments"		"TheIsland?listen -server -log \\"-mods=1\\""
			}
		}
	}
	"depots"
	{
		"376031"
		{
			"manifests"
			{
				"public"
				{
					"gid"		"6443624958470462306"
					"size"		"18923446052"
				}
			}
		}
		"branches"
		{
			"$branch"
			{
				"buildid"		"${FAKE_STEAMCMD_BUILD:-18190011}"
				"timeupdated"		"1732040008"
			}
		}
	}
}
Unloading Steam API...OK
BLOCK
