// bench_dispatch: the cost of a late-bound property get (names resolved
// once, then Invoke many times) against the same get through the function
// table, and their ratio. Also a method with two coerced arguments.
//
//   build/bin/bench_dispatch [iterations]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "automation/oleauto.h"
#include "automation/typelib.h"
#include "com/com_ptr.h"
#include "widget_server.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Body>
double NanosecondsPerCall(long iterations, Body&& body) {
  // Warm up (call plans, caches), then take the best of many short runs:
  // on a shared machine the minimum is the cost of the call itself, without
  // the time other processes took.
  for (long i = 0; i < iterations / 10 + 1; ++i) body();
  const long per_run = iterations / 20 + 1;
  double best = 1e300;
  for (int run = 0; run < 20; ++run) {
    auto start = Clock::now();
    for (long i = 0; i < per_run; ++i) body();
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(per_run);
    if (ns < best) best = ns;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  long iterations = argc > 1 ? std::atol(argv[1]) : 2000000;
  zarvo::com::ComPtr<IWidget> widget;
  if (FAILED(CreateWidget(u"bench", widget.put()))) {
    std::fprintf(stderr, "cannot create the widget\n");
    return 1;
  }
  widget->put_Count(42);
  volatile LONG sink = 0;

  IWidget* direct = widget.get();
  double vtable = NanosecondsPerCall(iterations, [&] {
    LONG value = 0;
    direct->get_Count(&value);
    sink = sink + value;
  });

  IDispatch* dispatch = widget.get();
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Count")};
  DISPID id = 0;
  if (FAILED(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) {
    std::fprintf(stderr, "cannot resolve Count\n");
    return 1;
  }
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  double late = NanosecondsPerCall(iterations, [&] {
    VARIANT result;
    VariantInit(&result);
    dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
    sink = sink + result.lVal;
  });

  double vtable_add = NanosecondsPerCall(iterations, [&] {
    LONG sum = 0;
    direct->Add(40, 2, &sum);
    sink = sink + sum;
  });
  VARIANT args[2];
  args[0].vt = VT_I4;
  args[0].lVal = 2;
  args[1].vt = VT_I2;
  args[1].iVal = 40;
  DISPPARAMS two{args, nullptr, 2, 0};
  double late_add = NanosecondsPerCall(iterations, [&] {
    VARIANT result;
    VariantInit(&result);
    dispatch->Invoke(203, IID_NULL, 0, DISPATCH_METHOD, &two, &result, nullptr, nullptr);
    sink = sink + result.lVal;
  });

  VARIANT exact[2];
  exact[0].vt = VT_I4;
  exact[0].lVal = 2;
  exact[1].vt = VT_BSTR;
  exact[1].bstrVal = SysAllocString(u"40");
  DISPPARAMS text{exact, nullptr, 2, 0};
  double late_text = NanosecondsPerCall(iterations / 10, [&] {
    VARIANT result;
    VariantInit(&result);
    dispatch->Invoke(203, IID_NULL, 0, DISPATCH_METHOD, &text, &result, nullptr, nullptr);
    sink = sink + result.lVal;
  });
  SysFreeString(exact[1].bstrVal);

  std::printf("iterations: %ld\n", iterations);
  std::printf("property get (Count): vtable %.2f ns, late-bound Invoke %.2f ns, ratio %.1fx (goal <= 30x)\n", vtable,
              late, late / vtable);
  std::printf("method Add(long, long) given a short and a long: vtable %.2f ns, Invoke %.2f ns, ratio %.1fx\n",
              vtable_add, late_add, late_add / vtable_add);
  std::printf("method Add(long, long) given a string \"40\" (VariantChangeType): Invoke %.2f ns, ratio %.1fx\n",
              late_text, late_text / vtable_add);
  return 0;
}
