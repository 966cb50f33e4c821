# A translation run whose key comes from a real Secret Service: the keyring wrapper of
# libs/platform-x11 starts an unlocked keyring daemon on a private session bus for it.
if(TARGET kivo_platform_x11)
  add_executable(kivo_app_keyring_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/keyring/translation_keyring_test.cpp)
  target_include_directories(kivo_app_keyring_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(kivo_app_keyring_tests PRIVATE kivo::app kivo::app_testing kivo::platform_x11
                                                       kivo_fake_provider GTest::gtest GTest::gtest_main)
  kivo_test_code(kivo_app_keyring_tests)
  add_test(NAME app.translation_keyring
    COMMAND ${PROJECT_SOURCE_DIR}/libs/platform-x11/tests/with-keyring.sh
            $<TARGET_FILE:kivo_app_keyring_tests>)
  set_tests_properties(app.translation_keyring PROPERTIES TIMEOUT 120)
endif()
