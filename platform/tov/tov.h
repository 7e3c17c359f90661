/*
 * The configuration store library, in the order the store client passes
 * arguments. On the controller this is the controller's own library; the
 * stand-in built here keeps its values in one SQLite file (TOV_STORE).
 *
 * Results of the four setters (tov_config_set_str, _int, _bool and
 * _str_crypt): a truth value, non-zero = the store holds the value written,
 * 0 = not written (the store says why). The store client relies on it to
 * report a refused write as one; a controller's own library must answer
 * the same way.
 */
#ifndef RP_PLATFORM_TOV_TOV_H
#define RP_PLATFORM_TOV_TOV_H

#ifdef __cplusplus
#include <cstdbool>
extern "C" {
#else
#include <stdbool.h>
#endif

#define TOV_ERROR_MAXCNT_SIZE (-2)

int tov_init(const char* name, int init_arg, int flag);
int tov_event_register(const char* event);
int tov_init_config_from_file(const char* path, int flag);
int tov_config_get(const char* name, char* buffer, int* size);
int tov_config_get_str(const char* name, char* buffer);
int tov_config_get_int(const char* name, int* value);
int tov_config_get_bool(const char* name, bool* value);
int tov_config_get_str_crypt(const char* name, char* buffer);
int tov_config_set_str(const char* name, const char* value, bool store);
int tov_config_set_int(const char* name, int value, bool store);
int tov_config_set_bool(const char* name, bool value, bool store);
int tov_config_set_str_crypt(const char* name, const char* value, bool store, int flag);
int tov_function_execute_with_timeout_setting(const char* name, int* size, void* data,
                                              int max_receive, void* receive, int timeout);
int tov_function_register(const char* name, int (**func)(int*, int, void*, void*));
int tov_event_type_occurred(int type, const char* event, int value, void* data);

#ifdef __cplusplus
}
#endif

#endif /* RP_PLATFORM_TOV_TOV_H */
