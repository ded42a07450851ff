.PHONY: run test build format
run:
	bash scripts/run.sh
test:
	bash scripts/test.sh
build:
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLUMASET_TEST_SEAMS=ON -DPLUMASET_WERROR=ON && cmake --build build/test
format:
	find src tests bench -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i
