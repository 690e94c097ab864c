// A step that ends the run before its end says why itself and hands back the
// exit code; Main ends the run with it.
#ifndef ANALYSER_STOP_H_
#define ANALYSER_STOP_H_

namespace meldrake {

struct Stop {
  int code = 1;
};

}  // namespace meldrake

#endif  // ANALYSER_STOP_H_
