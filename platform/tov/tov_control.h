/*
 * Test controls of the stand-in configuration store (libtov.so): make
 * chosen calls fail, script the results of tov_config_get, count calls and
 * reopen the database. For tests only; the controller's own store library
 * has nothing of the kind, so product code never includes this header.
 *
 * Every function of tov.h is one store call. A failing call changes
 * nothing in the store and returns the function's failure value: 0 for the
 * functions with a true/false result, -1 for tov_config_get ("no value")
 * and for tov_function_execute_with_timeout_setting ("other error"), unless
 * the rule names its own result.
 */
#ifndef RP_PLATFORM_TOV_TOV_CONTROL_H
#define RP_PLATFORM_TOV_TOV_CONTROL_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tov_fn {
  TOV_FN_ANY = 0, /* every store call, whatever the function */
  TOV_FN_INIT,
  TOV_FN_EVENT_REGISTER,
  TOV_FN_INIT_CONFIG_FROM_FILE,
  TOV_FN_CONFIG_GET,
  TOV_FN_CONFIG_GET_STR,
  TOV_FN_CONFIG_GET_INT,
  TOV_FN_CONFIG_GET_BOOL,
  TOV_FN_CONFIG_GET_STR_CRYPT,
  TOV_FN_CONFIG_SET_STR,
  TOV_FN_CONFIG_SET_INT,
  TOV_FN_CONFIG_SET_BOOL,
  TOV_FN_CONFIG_SET_STR_CRYPT,
  TOV_FN_FUNCTION_EXECUTE,
  TOV_FN_FUNCTION_REGISTER,
  TOV_FN_EVENT_TYPE_OCCURRED,
  TOV_FN_COUNT
} tov_fn;

/* For `count`: every matching call from the first one on fails. */
#define TOV_FAIL_FOREVER (-1)

/*
 * Adds a rule: calls of `fn` (TOV_FN_ANY: all store calls) are counted from
 * now on; the `first`-th of them (1 = the next one) and the ones after it,
 * `count` calls in all (TOV_FAIL_FOREVER: all of them), fail.
 * tov_control_fail(TOV_FN_EVENT_REGISTER, 3, 1) fails the third
 * registration; tov_control_fail(TOV_FN_ANY, k, TOV_FAIL_FOREVER) fails the
 * k-th store call and every later one.
 */
void tov_control_fail(tov_fn fn, int first, int count);

/* The same, the failing calls returning `result`. */
void tov_control_fail_result(tov_fn fn, int first, int count, int result);

/*
 * Queues one scripted reply of tov_config_get; each later call takes the
 * oldest one. A reply with result 0 copies what fits of the stored value
 * (or the empty text when there is none) and then reports `size`; any other
 * result leaves the buffer alone, sets the size to `size` and returns it.
 * So (TOV_ERROR_MAXCNT_SIZE, 200) twice reports a too-small buffer twice.
 * A scripted call is still a store call (counted, subject to the rules).
 */
void tov_control_config_get_reply(int result, int size);

/* Store calls of `fn` (TOV_FN_ANY: all) made since the last reset. */
int tov_control_calls(tov_fn fn);

/*
 * The arguments of the last call of a function that takes settings, as it
 * received them (failing calls included):
 *   tov_init:                  text = name, number = init_arg, flag = flag
 *   tov_init_config_from_file: text = path, flag = flag
 *   tov_config_set_str/int/bool: text = key name, number = the int or bool
 *                              value (0 for a text), flag = store flag
 *   tov_config_set_str_crypt:  text = key name, number = the last argument,
 *                              flag = store flag (the secret is not kept)
 * A null text gives has_text 0. Returns 1 and fills `last` when `fn` is one
 * of these and was called since the last reset, else 0.
 */
typedef struct tov_last_call {
  int has_text;
  char text[256]; /* cut to fit */
  int number;
  int flag;
} tov_last_call;
int tov_control_last_call(tov_fn fn, tov_last_call* last);

/*
 * Forgets every rule, scripted reply, call count and last call, the registered events,
 * remote functions and event subscribers and the recorded remote calls of
 * this process. Stored values and delivered events stay.
 */
void tov_control_reset(void);

/*
 * How long a store call waits for another connection's write lock, in ms,
 * from the next open on (tov_control_reopen); a negative value restores
 * the store's own 3000. Lets a test see a lock held past the time-out
 * without waiting three seconds.
 */
void tov_control_busy_timeout(int ms);

/*
 * Closes the database and forgets the key; the next store call reads
 * TOV_STORE and TOV_KEY_FILE again and opens afresh (for an in-memory store:
 * a new empty one with a new key).
 */
void tov_control_reopen(void);

#ifdef __cplusplus
}
#endif

#endif /* RP_PLATFORM_TOV_TOV_CONTROL_H */
