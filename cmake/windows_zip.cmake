# The Windows release zip: both programs (stripped), the README, the example
# configuration and the manual, in one folder named like the zip.
set(tw_zip_name tidewatch-${PROJECT_VERSION}-windows-x86_64)
set(tw_zip_stage ${CMAKE_BINARY_DIR}/zip/${tw_zip_name})
set(tw_zip_file ${CMAKE_BINARY_DIR}/${tw_zip_name}.zip)
add_custom_target(windows_zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/zip ${tw_zip_file}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tw_zip_stage}/docs
  COMMAND ${CMAKE_STRIP} -o ${tw_zip_stage}/tidewatch.exe $<TARGET_FILE:tidewatch>
  COMMAND ${CMAKE_STRIP} -o ${tw_zip_stage}/tidewatch-fakeark.exe $<TARGET_FILE:tidewatch-fakeark>
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/README.md ${tw_zip_stage}/
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/windows/tidewatch.example.json
          ${tw_zip_stage}/
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/docs ${tw_zip_stage}/docs
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip
          ${CMAKE_COMMAND} -E tar cf ${tw_zip_file} --format=zip ${tw_zip_name}
  DEPENDS tidewatch tidewatch-fakeark
  COMMENT "Packing ${tw_zip_name}.zip"
  VERBATIM)
