#!/usr/bin/env bash
# Restores the pinned WebView2 SDK (third_party/webview2) with the .NET SDK's own client into
# build/nuget, where the win64 preset looks for its headers and loader. Does nothing when that
# version is there already.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/.*"Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' \
  third_party/webview2/WebView2Sdk.csproj)
sdk=build/nuget/microsoft.web.webview2/$version/build/native
[[ -f $sdk/include/WebView2.h && -f $sdk/x64/WebView2Loader.dll ]] && exit 0
command -v dotnet >/dev/null || { echo "the .NET SDK (dotnet) restores the WebView2 SDK" >&2; exit 1; }
# The restore's own records stay out of the source tree.
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 timeout 600 dotnet restore \
  third_party/webview2/WebView2Sdk.csproj --packages build/nuget \
  -p:BaseIntermediateOutputPath="$PWD/build/nuget/obj/" </dev/null
[[ -f $sdk/include/WebView2.h ]] || { echo "the WebView2 SDK $version did not restore" >&2; exit 1; }
