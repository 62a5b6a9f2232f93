# The companion app package that android-app installs (made by tools/gen_app.sh).
velmo_embed("app/dravenhall.apk" "${CMAKE_CURRENT_LIST_DIR}/app/dravenhall.apk")
